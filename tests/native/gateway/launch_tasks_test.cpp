/*
 * Runs the jobs done at launch against a temporary home, a laid-out gateway installation and a
 * recording application: starting the gateway by itself, and approving pairing requests that come
 * from this machine. Each fixture's run() blocks until the job has ended and returns what it wrote
 * to standard error, so state, events and recorded calls can be compared right after it. The boot
 * state, the manual stop flag and the operation lock belong to the process and outlive a test, so
 * the tests set the values they depend on.
 */
#include <gtest/gtest.h>

#include "core/async.hpp"
#include "gateway/launch_tasks.hpp"
#include "gateway_test_util.hpp"
#include "http_fixture.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using test::GatewayLayout;
using test::GatewayLayoutOptions;
using test::RecordingApp;
using test::ScopedEnv;
using test::write_text;
using Lines = std::vector<std::string>;

class AutoStart : public ::testing::Test {
 protected:
  TempHome home;
  // Cleared so that a value inherited from the developer's shell cannot lead the state files out
  // of the temporary home.
  ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};
  RecordingApp rec;
  GatewayControlOptions opts = test::quick_options(test::free_port());

  void SetUp() override {
    // Left over from an earlier test, a set stop flag would keep the gateway from starting, and an
    // old boot state would pass for this run's result.
    gateway_boot_state().store(kBootNotTried);
    manual_stop_flag().store(false);
  }
  std::string run() {
    ::testing::internal::CaptureStderr();
    block_on(auto_start_gateway(rec.app(), opts));
    return ::testing::internal::GetCapturedStderr();
  }
};

// Every case must end without a trace: no output, no event, no process, no log, and a boot state
// still at "not tried" rather than "failed".
TEST_F(AutoStart, LeavesTheGatewayAloneUnlessEverythingSaysGo) {
  struct Case {
    const char* name;
    GatewayLayoutOptions layout;
    const char* settings;  // nullptr: the layout's own record, if any
    bool manual_stop;
    bool port_busy;
  };
  const Case cases[] = {
      {"no settings file", {}, nullptr, false, false},
      {"settings without a gateway record", {}, R"({"version":1})", false, false},
      {"unreadable settings", {.gateway_record = true}, "{not json", false, false},
      {"not installed", {.package = false, .gateway_record = true}, nullptr, false, false},
      {"stopped by the user", {.gateway_record = true}, nullptr, true, false},
      {"port already busy", {.gateway_record = true}, nullptr, false, true},
  };
  for (const auto& c : cases) {
    // Takes over from the fixture's home for one case. It stands before the layout, which is built
    // inside it and must be destroyed first.
    TempHome case_home;
    GatewayLayout layout(c.layout);
    if (c.settings) {
      fs::create_directories(layout.tolva());
      // Replaces the settings the layout may have written, so "unreadable settings" loses its good
      // gateway record here.
      write_text(layout.tolva() / "tolva.json", c.settings);
    }
    manual_stop_flag().store(c.manual_stop);
    // Declared outside the if so that the listener still holds the port while run() looks at it.
    std::unique_ptr<HttpFixture> busy;
    if (c.port_busy) {
      busy = std::make_unique<HttpFixture>(Json::array());
      opts.port = static_cast<std::uint16_t>(busy->port());
    }
    EXPECT_EQ(run(), "") << c.name;
    EXPECT_EQ(gateway_boot_state().load(), kBootNotTried) << c.name;
    EXPECT_TRUE(rec.events().empty()) << c.name;
    EXPECT_TRUE(layout.gateway_starts().empty()) << c.name;
    EXPECT_FALSE(fs::exists(gateway_log_path())) << c.name;
    // The busy case pointed the options at its own listener, so the next case gets a fresh port.
    opts.port = static_cast<std::uint16_t>(test::free_port());
  }
}

TEST_F(AutoStart, StartsAnInstalledGateway) {
  GatewayLayout layout(GatewayLayoutOptions{.gateway_record = true});
  EXPECT_EQ(run().find("auto-start gateway failed"), std::string::npos);
  EXPECT_EQ(gateway_boot_state().load(), kBootStarted);
  // The first event is the automatic start's own: start_gateway called directly reports only
  // "tolva:gateway-started".
  EXPECT_EQ(rec.events(), (Lines{"tolva:gateway-starting", "tolva:gateway-started"}));
  EXPECT_EQ(layout.gateway_starts().size(), 1u);
  EXPECT_EQ(test::log_messages().front(), "start_gateway: begin");
  EXPECT_TRUE(block_on(port_check(opts.port)));
}

TEST_F(AutoStart, FailureIsStateThreeAndOneLine) {
  GatewayLayout layout(GatewayLayoutOptions{.gateway_exits = true, .gateway_record = true});
  // The gateway's end, not the budget, ends the wait: the budget only bounds a hang.
  opts.alive_budget = 120s;
  std::string err = run();
  // Searched for rather than compared whole, as other lines may stand around it. The newline right
  // after the exit code shows that nothing is added when the gateway said nothing.
  EXPECT_NE(err.find("auto-start gateway failed: 启动失败：网关进程在就绪前退出（退出码 0）\n"), std::string::npos)
      << err;
  EXPECT_EQ(gateway_boot_state().load(), kBootFailed);
  EXPECT_EQ(rec.events(), Lines{"tolva:gateway-starting"});
}

TEST_F(AutoStart, LosesToAnOperationThatHoldsTheLock) {
  GatewayLayout layout(GatewayLayoutOptions{.gateway_record = true});
  // The named variable keeps the permit until the test ends; a discarded result would give it back
  // at once.
  auto held = gateway_op_lock().try_acquire();
  std::string err = run();
  EXPECT_NE(err.find("auto-start gateway failed: 另一个网关操作正在进行\n"), std::string::npos) << err;
  // Being refused the lock counts as a failed attempt, unlike the conditions above, which leave
  // the state untouched.
  EXPECT_EQ(gateway_boot_state().load(), kBootFailed);
}

TEST(LocalPairingAddress, OnlyLoopbackAddressesAndNone) {
  // An empty address counts as local. Otherwise the whole text must be a loopback address: a bare
  // test for a leading "127." would let "127.example.com" through, and "127.1" is a short form
  // that is not accepted. The long spelling of ::1 passes, so IPv6 is not compared as text.
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"127.0.0.1", true},
      {"127.8.9.1", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"localhost", false},
      {"127.example.com", false},
      {"127.0.0.1.evil.example", false},
      {"::ffff:127.0.0.1", false},
      {"192.168.1.5", false},
      {"128.0.0.1", false},
      {"127.1", false},
      {" 127.0.0.1", false},
      {"[::1]", false},
  };
  for (auto [addr, local] : cases) EXPECT_EQ(is_local_pairing_address(addr), local) << addr;
}

class PairingApproval : public ::testing::Test {
 protected:
  TempHome home;
  GatewayLayout layout;

  std::string run(std::chrono::milliseconds limit = 15s) {
    ::testing::internal::CaptureStderr();
    block_on(auto_approve_loopback_devices(limit));
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<Json> argvs() {
    std::vector<Json> out;
    for (const auto& c : layout.cli_calls()) out.push_back(c["argv"]);
    return out;
  }
  void pending(const Json& list) {
    // The key holds just the first words of the command; the options that follow, such as --json,
    // need not be named.
    layout.set_cli_answer("devices list", {{"stdout", Json{{"pending", list}}.dump()}});
  }
};

// r3 has no address and r8 has a number for one, and both are treated as local. The entry whose
// "request" is 5 is dropped without a line although its requestId is usable, and so is the plain
// string. "--latest" is refused as an id because the tool would read it as an option.
TEST_F(PairingApproval, ApprovesOnlyRequestsFromThisMachine) {
  pending(Json::parse(R"([
    {"requestId": "r1", "ip": "127.0.0.1"},
    {"requestId": "r2", "clientIp": "192.168.1.5"},
    {"id": "r3"},
    {"request": 5, "requestId": "r4", "ip": "127.0.0.1"},
    {"requestId": "--latest", "ip": "127.0.0.1"},
    {"requestId": "r6", "remoteAddr": "::ffff:127.0.0.1"},
    {"request": "r7", "ip": "localhost"},
    {"requestId": "r8", "ip": 7},
    "not an object"
  ])"));
  // The padding around the message must be gone in the warning, and this failure must not keep r8
  // from its turn.
  layout.set_cli_answer("devices approve r3", {{"exit", 1}, {"stderr", "  pairing expired \n"}});
  std::string err = run();
  EXPECT_EQ(argvs(), (std::vector<Json>{Json::parse(R"(["devices","list","--json","--timeout","3000"])"),
                                        Json::parse(R"(["devices","approve","r1","--timeout","3000"])"),
                                        Json::parse(R"(["devices","approve","r3","--timeout","3000"])"),
                                        Json::parse(R"(["devices","approve","r8","--timeout","3000"])")}));
  // The skip lines for r6 and r7 come before the approval of r1: the whole list is sorted out
  // before the first approval runs.
  EXPECT_EQ(err,
            "info: skip non-loopback pending pairing: id=r2 ip=192.168.1.5\n"
            "info: skip pending pairing with unusable id: id=--latest ip=127.0.0.1\n"
            "info: skip non-loopback pending pairing: id=r6 ip=::ffff:127.0.0.1\n"
            "info: skip non-loopback pending pairing: id=r7 ip=localhost\n"
            "info: auto-approved loopback pairing request r1\n"
            "warning: auto-approve r3 failed: pairing expired\n"
            "info: auto-approved loopback pairing request r8\n");
  for (const auto& c : layout.cli_calls()) EXPECT_EQ(c["stdin"], "null");
}

TEST_F(PairingApproval, QuietWhenThereIsNothingToDo) {
  struct Case {
    const char* name;
    Json answer;
  };
  // The first case prints a usable list but exits with 1, so the exit status must outweigh the
  // output.
  const Case cases[] = {
      {"list fails", {{"exit", 1}, {"stdout", R"({"pending":[{"requestId":"r1"}]})"}, {"stderr", "no gateway\n"}}},
      {"not JSON", {{"stdout", "Pending: r1\n"}}},
      {"empty list", {{"stdout", R"({"pending":[],"paired":[]})"}}},
      {"no list", {{"stdout", R"({"paired":[]})"}}},
      {"list never answers", {{"sleepMs", 20000}, {"stdout", R"({"pending":[{"requestId":"r1"}]})"}}},
  };
  for (const auto& c : cases) {
    // Starts the count afresh, so that the size checked below is this case's alone. On the first
    // pass there is no file yet, which fs::remove accepts.
    fs::remove(layout.dir() / "calls.jsonl");
    layout.set_cli_answer("devices list", c.answer);
    auto t0 = std::chrono::steady_clock::now();
    // The limit must let the fake tool (a Node script) start even on a loaded machine.
    EXPECT_EQ(run(4000ms), "") << c.name;
    // Lies between the 4 s limit and the 20 s sleep of the last case, so passing shows that the
    // limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << c.name;
    // One call means that the list was asked for and no approval followed.
    EXPECT_EQ(argvs().size(), 1u) << c.name;
  }
}

// The tool planted on PATH offers r1 without an address, which would be approved if that tool were
// run. No call at all shows that PATH is not a fallback for the missing launcher.
TEST(PairingApprovalLauncher, OnlyTolvasOwnLauncherIsUsed) {
  TempHome home;
  GatewayLayout other(GatewayLayoutOptions{.launcher = false});
  other.set_cli_answer("devices list", {{"stdout", R"({"pending":[{"requestId":"r1"}]})"}});
  const fs::path dir = home.path() / "path-bin";
  other.install_cli(dir);
  const char* old_path = std::getenv("PATH");
  ScopedEnv path("PATH", dir.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  ::testing::internal::CaptureStderr();
  block_on(auto_approve_devices_task({.delay = 10ms}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(other.cli_calls().empty());
}

TEST(PairingApprovalTask, RunsTheJobAfterItsDelay) {
  TempHome home;
  GatewayLayout layout;
  layout.set_cli_answer("devices list", {{"stdout", R"({"pending":[{"requestId":"r1","ip":"::1"}]})"}});
  auto t0 = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  block_on(auto_approve_devices_task({.delay = 300ms}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "info: auto-approved loopback pairing request r1\n");
  // Only a lower bound: the time also includes two runs of the tool, whose length depends on the
  // machine.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST(BootStateCommands, ReadTheProcessWideValues) {
  gateway_boot_state().store(kBootStarting);
  manual_stop_flag().store(true);
  EXPECT_EQ(*get_gateway_boot_state(), 1);
  EXPECT_TRUE(*get_manual_stop());
  // The command's result must serialise as a bare number, not as a string or an object.
  EXPECT_EQ(OrderedJson(*get_gateway_boot_state()).dump(), "1");
  // There is no fixture here to reset these, so the test puts them back itself.
  gateway_boot_state().store(kBootNotTried);
  manual_stop_flag().store(false);
}

}  // namespace
}  // namespace tolva
