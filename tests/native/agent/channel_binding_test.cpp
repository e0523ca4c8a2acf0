// The binding check and the channel reset on the gateway configuration the fake tool names,
// compared with golden output.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/channel_binding.hpp"
#include "core/text.hpp"
#include "agent_test_util.hpp"

namespace tolva::test {
namespace {

class ChannelBinding : public ::testing::Test {
 protected:
  ChannelBinding() { point_tool_at(config()); }
  fs::path config() const { return env_.home() / "gw" / "openclaw.json"; }
  // A tool that names another path is another tool: the answer of the old one is kept.
  void point_tool_at(const fs::path& p) {
    env_.layout().set_cli_answer("config file", {{"stdout", p.string() + "\n"}});
    env_.layout().replace_launcher();
  }
  bool bound(const std::string& channel) { return *run(check_channel_bound(channel)); }

  AgentEnv env_;
};

TEST_F(ChannelBinding, TheCheckLooksAtTheChannelAndItsPlugin) {
  const struct {
    const char* doc;
    const char* channel;
    bool want;
  } cases[] = {
      {R"({"channels":{"openclaw-weixin":{"a":1}}})", "wechat", true},
      {R"({"channels":{"openclaw-weixin":{"a":1}}})", "weixin", false},
      {R"({"channels":{"feishu":null}})", "feishu", true},
      {R"({"channels":{"openclaw-lark":false}})", "feishu", true},
      {R"({"channels":{"slack":{}}})", "slack", true},
      {R"({"channels":{"feishu":{}}})", "Feishu", false},
      {R"({"channels":["feishu"]})", "feishu", false},
      {R"({"plugins":{"entries":{"openclaw-lark":{}}}})", "feishu", false},
      {"{not json", "feishu", false},
  };
  for (const auto& c : cases) {
    write_bytes(config(), c.doc);
    EXPECT_EQ(bound(c.channel), c.want) << c.doc << " " << c.channel;
  }
  fs::remove(config());
  EXPECT_FALSE(bound("feishu"));
}

TEST(ChannelBindingNoTool, WithoutTheToolNothingIsBound) {
  GatewayLayoutOptions o;
  o.launcher = false;
  AgentEnv env(o);
  ScopedEnv path("PATH", (env.home() / "none").string());
  write_bytes(env.openclaw() / "openclaw.json", R"({"channels":{"feishu":{}}})");
  EXPECT_FALSE(*run(check_channel_bound("feishu")));
  auto r = run(reset_channel_install("feishu"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "openclaw 未找到");
}

constexpr const char* kBefore =
    R"({"zeta":1,"channels":{"qq":{"appId":"q"},"openclaw-lark":{"x":1},"feishu":{"appId":"a"}},
"plugins":{"installs":{"openclaw-lark":{"v":"1"},"feishu":{"keep":true}},"allow":["openclaw-weixin","openclaw-lark","openclaw-weixin",7],
"entries":{"feishu":{"enabled":true},"openclaw-lark":{"enabled":true},"openclaw-weixin":{"enabled":true}}},"alpha":{"b":2,"a":1}})";

TEST_F(ChannelBinding, ResetRemovesExactlyTheChannelsMembersAndRewritesSorted) {
  write_bytes(config(), kBefore);
  ::chmod(config().c_str(), 0640);
  // The plug-in's extension folder is a link: the link goes, what it points at stays.
  const fs::path outside = env_.home() / "elsewhere";
  write_bytes(outside / "keep.txt", "keep");
  fs::create_directories(config().parent_path() / "extensions");
  fs::create_symlink(outside, config().parent_path() / "extensions" / "openclaw-lark");
  write_bytes(config().parent_path() / "extensions" / "openclaw-weixin" / "index.js", "x");

  ASSERT_TRUE(run(reset_channel_install("feishu")));
  EXPECT_EQ(read_bytes(config()), R"({
  "alpha": {
    "a": 1,
    "b": 2
  },
  "channels": {
    "qq": {
      "appId": "q"
    }
  },
  "plugins": {
    "allow": [
      "openclaw-weixin",
      "openclaw-weixin",
      7
    ],
    "entries": {
      "openclaw-weixin": {
        "enabled": true
      }
    },
    "installs": {
      "feishu": {
        "keep": true
      }
    }
  },
  "zeta": 1
})");
  struct stat st;
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(config().parent_path() / "extensions" / "openclaw-lark")));
  EXPECT_EQ(read_bytes(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(config().parent_path() / "extensions" / "openclaw-weixin" / "index.js"));

  // WeChat next: its allow entries go, the rest of the text elements stay in order; its
  // real extension folder is removed whole.
  ASSERT_TRUE(run(reset_channel_install("wechat")));
  auto doc = Json::parse(read_bytes(config()));
  EXPECT_EQ(doc["plugins"]["allow"].dump(), "[7]");
  EXPECT_EQ(doc["plugins"]["entries"].dump(), "{}");
  EXPECT_FALSE(fs::exists(config().parent_path() / "extensions" / "openclaw-weixin"));

  // Nothing of the channel left: still rewritten, in the same form.
  write_bytes(config(), R"({"b":[1,{"d":1,"c":2}],"a":{}})");
  ASSERT_TRUE(run(reset_feishu_install()));
  EXPECT_EQ(read_bytes(config()),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": 2,\n      \"d\": 1\n    }\n  ]\n}");
}

TEST_F(ChannelBinding, ResetFailuresLeaveTheDocumentAlone) {
  // Unreadable comes before the channel test.
  auto r = run(reset_channel_install("weixin"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取配置失败: No such file or directory (os error 2)");

  write_bytes(config(), R"({"channels":{}})");
  r = run(reset_channel_install("weixin"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "不支持的通道: weixin");

  write_bytes(config(), "{\"channels\": // cut\n{");
  r = run(reset_channel_install("feishu"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(starts_with(r.error(), "解析配置失败: ")) << r.error();
  EXPECT_EQ(read_bytes(config()), "{\"channels\": // cut\n{");

  // A plain file where the extension folder would be: the document is rewritten, the file
  // is not removed.
  write_bytes(config(), R"({"channels":{"feishu":{}}})");
  write_bytes(config().parent_path() / "extensions" / "openclaw-lark", "plain");
  r = run(reset_channel_install("feishu"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "删除扩展目录失败: Not a directory (os error 20)");
  EXPECT_EQ(read_bytes(config()), "{\n  \"channels\": {}\n}");

  // A relative path from the tool is refused rather than resolved against our own folder.
  point_tool_at("relative/openclaw.json");
  r = run(reset_channel_install("feishu"));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "读取配置失败: 无法确定网关配置文件的位置：openclaw config file 的回答「relative/openclaw.json」不是绝对路径");
  EXPECT_FALSE(bound("feishu"));
}

}  // namespace
}  // namespace tolva::test
