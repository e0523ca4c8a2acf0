// Whether the gateway can read its configuration: JSON5's grammar as far as the check goes,
// and each form of file the gateway cannot read, named with its reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config_forms.hpp"
#include "gateway/config_check.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

TEST(Json5Shape, TakesWhatTheGatewayReadsAndFindsTheLineOfAFault) {
  struct Case {
    std::string text;
    bool readable;
    bool object;
    std::size_t line;
  };
  const Case cases[] = {
      {"{}", true, true, 0},
      {"// mine\n{\"a\": 1, /* two */ \"b\": [1, 2,],}\n", true, true, 0},
      {"{a: 1, 'b': 'x', $c: 0x1F, d: +Infinity, e: .5, f: 5., g: NaN, h: -1e3, 中文: null}", true, true, 0},
      {"\xef\xbb\xbf{\"a\": \"x\\\ny\"}", true, true, 0},  // a byte-order mark, a continued line
      {"[1, 2]", true, false, 0},
      {"'text'", true, false, 0},
      {"{\n\"a\": 1\n\"b\": 2\n}", false, false, 3},
      {"{\"a\": 1}\nx", false, false, 2},
      {"", false, false, 1},
      {"  \n\n", false, false, 3},
      {"{\"a\": \"two\nlines\"}", false, false, 1},
      {"{\"a\": tru}", false, false, 1},
      {"{\"a\": 1 /* open", false, false, 1},
      {"{,}", false, false, 1},
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       false, false, 1},
      {std::string(5000, '[') + std::string(5000, ']'), true, false, 0},  // deeper than followed: not sure
  };
  for (const auto& c : cases) {
    const auto r = read_json5_shape(c.text);
    EXPECT_EQ(r.readable, c.readable) << c.text.substr(0, 60);
    if (c.readable) {
      EXPECT_EQ(r.object, c.object) << c.text.substr(0, 60);
    } else {
      EXPECT_EQ(r.line, c.line) << c.text.substr(0, 60);
    }
  }
}

class ConfigCheck : public ::testing::Test {
 protected:
  TempHome home;
  test::ScopedEnv config_path{"OPENCLAW_CONFIG_PATH", std::nullopt};
  test::ScopedEnv state_dir{"OPENCLAW_STATE_DIR", std::nullopt};
  fs::path file() const { return home.path() / ".openclaw" / "openclaw.json"; }
};

TEST_F(ConfigCheck, EachUnreadableFormIsNamedAndLeftAsItWas) {
  for (const auto& form : test::unreadable_config_forms()) {
    form.lay(file());
    const std::string before = read_bytes(file());
    auto problem = gateway_config_problem();
    ASSERT_TRUE(problem) << form.name;
    EXPECT_NE(problem->find(file().string()), std::string::npos) << *problem;
    EXPECT_NE(problem->find(form.reason), std::string::npos) << *problem;
    EXPECT_EQ(read_bytes(file()), before) << form.name;
  }
}

TEST_F(ConfigCheck, WhatTheGatewayReadsOrDoesWithoutIsNoProblem) {
  EXPECT_FALSE(gateway_config_problem());  // no file: the gateway starts without one
  fs::create_directories(file().parent_path());
  fs::create_symlink("elsewhere.json", file());  // a link to nothing is no file either
  EXPECT_FALSE(gateway_config_problem());
  fs::remove(file());
  for (const char* text : {"{}", "{\"gateway\": {}}", "// mine\n{gateway: {mode: 'local',},}\n"}) {
    write_bytes(file(), text);
    EXPECT_FALSE(gateway_config_problem()) << text;
  }
  // Pointed at another file, the gateway reads that one, by rules of its own.
  write_bytes(file(), "[]");
  ASSERT_TRUE(gateway_config_problem());
  test::ScopedEnv elsewhere("OPENCLAW_CONFIG_PATH", (home.path() / "other.json").string());
  EXPECT_FALSE(gateway_config_problem());
}

// A file its owner took the read bit from, checked as a user other than root (root reads
// it all the same, and so would a gateway run as root).
TEST_F(ConfigCheck, AFileWithoutReadPermission) {
  write_bytes(file(), "{}");
  ASSERT_EQ(::chmod(file().c_str(), 0), 0);
  if (::geteuid() == 0) {
    for (const fs::path& dir : {home.path(), file().parent_path()}) ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string out = config_file_problem(file()).value_or("none");
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out,
            "无法读取网关配置文件 " + file().string() + "：没有读取权限。网关读不了它就无法启动，请检查该文件后重试");
  ::chmod(file().c_str(), 0600);
}

}  // namespace
}  // namespace tolva
