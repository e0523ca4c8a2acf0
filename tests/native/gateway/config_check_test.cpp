// Whether the gateway can read its configuration: each form of file the gateway cannot read,
// named with its reason.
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
  for (const std::string& text :
       {std::string("{}"), std::string("{\"gateway\": {}}"), std::string("// mine\n{gateway: {mode: 'local',},}\n"),
        std::string(5000, '[') + std::string(5000, ']')}) {
    write_bytes(file(), text);
    // The last is nested deeper than Tolva reads: no sure fault.
    EXPECT_FALSE(gateway_config_problem()) << text.substr(0, 40);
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
