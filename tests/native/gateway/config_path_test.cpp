// The one rule for the path the gateway's tool names as its configuration file.
#include <gtest/gtest.h>

#include "gateway/config_path.hpp"

namespace tolva {
namespace {

TEST(CheckedConfigPath, OnlyAnAbsolutePathUnderTheHomeFolder) {
  // The home folder is passed in, so the cases do not depend on the account that runs the tests.
  const std::optional<fs::path> home = fs::path("/home/ann");
  struct Case {
    const char* answer;
    const char* path;  // nullptr: refused
    const char* why;
  };
  // Dots are resolved before the comparison: /home/ann/../bob becomes /home/bob and is refused.
  // The comparison goes by whole path components, so /home/annex is not under /home/ann, and the
  // home folder itself is no file under it.
  const Case cases[] = {
      {"/home/ann/.openclaw/openclaw.json", "/home/ann/.openclaw/openclaw.json", nullptr},
      {"/home/ann/x/../.openclaw/openclaw.json", "/home/ann/.openclaw/openclaw.json", nullptr},
      {"Config file: none yet", nullptr, "不是绝对路径"},
      {"openclaw.json", nullptr, "不是绝对路径"},
      {"/etc/openclaw.json", nullptr, "不在主目录 /home/ann 之下"},
      {"/home/annex/openclaw.json", nullptr, "不在主目录 /home/ann 之下"},
      {"/home/ann/../bob/openclaw.json", nullptr, "不在主目录 /home/ann 之下"},
      {"/home/ann", nullptr, "不在主目录 /home/ann 之下"},
  };
  for (const auto& c : cases) {
    auto r = checked_config_path(c.answer, home);
    if (c.path) {
      ASSERT_TRUE(r.ok()) << c.answer << ": " << r.error();
      EXPECT_EQ(*r, fs::path(c.path));
    } else {
      ASSERT_FALSE(r.ok()) << c.answer;
      EXPECT_EQ(r.error(),
                std::string("无法确定网关配置文件的位置：openclaw config file 的回答「") + c.answer + "」" + c.why);
    }
  }
  // Without a known home folder even a good path is refused. A trailing slash on the home folder
  // makes no difference.
  EXPECT_FALSE(checked_config_path("/home/ann/.openclaw/openclaw.json", std::nullopt).ok());
  EXPECT_TRUE(checked_config_path("/home/ann/.openclaw/openclaw.json", fs::path("/home/ann/")).ok());
}

}  // namespace
}  // namespace tolva
