/*
 * Pins down the gateway log from its single-line format up to the file on disk. The first two
 * tests change environment variables and check returned strings and paths. The fixture's tests
 * write through the real logging calls into a temporary home, then read back the log, its rotated
 * generations and captured standard error. ScopedEnv and TempHome must be in place before a
 * logging call, because they decide where the log lands.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "gateway/supervision_log.hpp"
#include "local/paths.hpp"
#include "gateway_test_util.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::write_text;

TEST(GatewayLogLine, LocalTimeWithMilliseconds) {
  ScopedEnv tz("TZ", "UTC");
  ::tzset();
  using namespace std::chrono;
  // 2024-01-01 09:05:03.007 UTC
  const system_clock::time_point at{seconds(1704099903) + milliseconds(7) + microseconds(999)};
  // The time carries 7 ms and 999 µs; expecting .007 rather than .008 shows that the fraction is
  // cut, not rounded.
  EXPECT_EQ(gateway_log_line(at, "stop_gateway: begin"), "09:05:03.007 [gw] stop_gateway: begin");
  // Before 1970 counts as 1970-01-01 00:00:00.
  EXPECT_EQ(gateway_log_line(system_clock::time_point{-seconds(5)}, "x"), "00:00:00.000 [gw] x");
  {
    // POSIX zone strings count west as positive, so CST-8 lies eight hours east of UTC and 09:05
    // becomes 17:05. The C library needs tzset to notice a changed TZ.
    ScopedEnv east("TZ", "CST-8");
    ::tzset();
    EXPECT_EQ(gateway_log_line(at, "m"), "17:05:03.007 [gw] m");
  }
  ::tzset();
}

TEST(TolvaLogDir, FollowsStateHomeThenHome) {
  TempHome home;
  {
    ScopedEnv xdg("XDG_STATE_HOME", "/var/state-x");
    EXPECT_EQ(tolva_log_dir(), "/var/state-x/Tolva");
  }
  // An empty or relative value counts as unset, so the folder under the home directory is used.
  for (const char* ignored : {"", "relative/state"}) {
    ScopedEnv xdg("XDG_STATE_HOME", std::string(ignored));
    EXPECT_EQ(tolva_log_dir(), home.path() / ".local/state/Tolva") << ignored;
  }
  ScopedEnv xdg("XDG_STATE_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(tolva_log_dir(), "/tmp/openclaw");
  EXPECT_EQ(gateway_log_path(), "/tmp/openclaw/tolva-gateway.log");
}

class GatewayLogFile : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};
  // These paths are built from home, so home has to stay declared above them.
  fs::path file = home.path() / ".local/state/Tolva/tolva-gateway.log";
  fs::path gen1 = home.path() / ".local/state/Tolva/tolva-gateway.log.1";
  fs::path gen2 = home.path() / ".local/state/Tolva/tolva-gateway.log.2";

  void make_file(std::uintmax_t size) {
    fs::create_directories(file.parent_path());
    write_text(file, "");
    // Growing by resize reaches megabyte sizes without writing the content.
    fs::resize_file(file, size);
  }
};

TEST_F(GatewayLogFile, WritesStandardErrorAndCreatesTheFolder) {
  ::testing::internal::CaptureStderr();
  gateway_log("start_gateway: begin");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(" [gw] start_gateway: begin\n"), std::string::npos) << err;
  EXPECT_EQ(test::log_messages(), std::vector<std::string>{"start_gateway: begin"});
  // Removed by the user: the next line brings it back.
  fs::remove(file);
  gateway_log("stop_gateway: begin");
  EXPECT_EQ(test::log_messages(), std::vector<std::string>{"stop_gateway: begin"});
}

TEST_F(GatewayLogFile, RotatesOnlyFromTheThresholdOn) {
  constexpr std::uintmax_t kThreshold = 0x500000;
  make_file(kThreshold - 1);
  gateway_log("one");
  EXPECT_FALSE(fs::exists(gen1));
  const auto grown = fs::file_size(file);
  EXPECT_GT(grown, kThreshold - 1);

  gateway_log("two");
  ASSERT_TRUE(fs::exists(gen1));
  // The old file moved as a whole: its size equals what the first call left, so "two" went into a
  // new file.
  EXPECT_EQ(fs::file_size(gen1), grown);
  EXPECT_FALSE(fs::exists(gen2));
  EXPECT_EQ(test::log_messages(), std::vector<std::string>{"two"});
}

TEST_F(GatewayLogFile, ExactThresholdShiftsTheGenerations) {
  // Exactly 5 MiB already rotates: the log becomes .1, "older" moves to .2 and "oldest" is
  // dropped.
  make_file(0x500000);
  write_text(gen1, "older\n");
  write_text(gen2, "oldest\n");
  gateway_log("fresh");
  EXPECT_EQ(fs::file_size(gen1), 0x500000u);
  EXPECT_EQ(read_text(gen2), "older\n");
  EXPECT_EQ(test::log_messages(), std::vector<std::string>{"fresh"});
}

// A failure output past 1 MiB keeps its end; a key of the documents that the cut falls
// into is filtered before the cut, so none of it is left at the kept part's start.
TEST_F(GatewayLogFile, AnOutputCutToItsLastMiBKeepsNoPartOfAKey) {
  const std::string key = "sk-proj-Cut9Boundary7Key5Of3Forty1Five0Chars";  // 45 characters
  fs::create_directories(home.path() / ".openclaw/agents/main/agent");
  write_text(home.path() / ".openclaw/agents/main/agent/auth-profiles.json",
             R"({"profiles":{"openai:default":{"key":")" + key + R"("}}})");
  constexpr std::size_t kMiB = 1 << 20;
  const std::size_t size = 10 * kMiB;
  // The filler stops 23 characters short of the 9 MiB mark where the last MiB begins, so the cut
  // falls inside the key.
  std::string line(size - kMiB - 23, 'x');  // the last MiB begins 22 characters before the key's end
  line += key;
  line.append(size - line.size(), 'y');
  ::testing::internal::CaptureStderr();
  gateway_log_output("start_gateway: the gateway's standard error:", line);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string log = read_text(file);
  // Without proof that a cut took place, the searches below could pass on uncut text.
  ASSERT_NE(log.find("(its last MiB)"), std::string::npos);
  // Sliding an 8-character window over the key finds a leftover piece of that length wherever it
  // starts.
  for (std::size_t at = 0; at + 8 <= key.size(); ++at) {
    EXPECT_EQ(log.find(key.substr(at, 8)), std::string::npos) << key.substr(at, 8);
    EXPECT_EQ(err.find(key.substr(at, 8)), std::string::npos) << key.substr(at, 8);
  }
  EXPECT_NE(log.find("]yyyy"), std::string::npos);
}

}  // namespace
}  // namespace tolva
