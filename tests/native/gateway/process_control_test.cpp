#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <boost/asio/use_future.hpp>

#include "config_forms.hpp"
#include "core/async.hpp"
#include "core/http.hpp"
#include "core/secrets.hpp"
#include "gateway/gateway_process.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway/process_control.hpp"
#include "gateway_test_util.hpp"
#include "http_fixture.hpp"
#include "node_server.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using test::FakeLsof;
using test::GatewayLayout;
using test::GatewayLayoutOptions;
using test::log_messages;
using test::read_text;
using test::RecordingApp;
using test::ScopedEnv;
using test::write_text;
using Lines = std::vector<std::string>;

const std::string kHealthy = R"({"ok":true,"status":"live"})";

// ---------------------------------------------------------------------------------------
// ensure_config

TEST(EnsureConfig, TouchesOnlyDocumentsThatNeedTheKey) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    std::optional<std::string> after;   // nullopt: byte for byte as before
  };
  const Case cases[] = {
      {"missing file", std::nullopt, std::nullopt},
      {"cut short", "{\n  // mine\n  \"gateway\": {", std::nullopt},
      // As the gateway's own editor does: rewritten as JSON (its text is kept beside it).
      {"JSON5 (comments)", "{\n  // mine\n  \"gateway\": {}\n}",
       "{\n  \"gateway\": {\n    \"controlUi\": {\n      \"allowInsecureAuth\": true\n    }\n  }\n}"},
      {"JSON5 that needs nothing", "{gateway: {controlUi: {allowInsecureAuth: true}}} // mine", std::nullopt},
      {"no gateway object", R"({"agents":{}})", std::nullopt},
      {"gateway not an object", R"({"gateway":"x"})", std::nullopt},
      {"not an object", "[1]", std::nullopt},
      {"already set", R"({"gateway":{"controlUi":{"allowInsecureAuth":true}}})", std::nullopt},
      {"empty gateway", R"({"gateway":{}})",
       "{\n  \"gateway\": {\n    \"controlUi\": {\n      \"allowInsecureAuth\": true\n    }\n  }\n}"},
      {"string true is not set, keys come out sorted",
       R"({"z":1,"gateway":{"port":18789,"controlUi":{"x":2,"allowInsecureAuth":"true"}},"a":[]})",
       "{\n  \"a\": [],\n  \"gateway\": {\n    \"controlUi\": {\n      \"allowInsecureAuth\": true,\n      \"x\": 2\n"
       "    },\n    \"port\": 18789\n  },\n  \"z\": 1\n}"},
      {"device auth is left as the user set it",
       R"({"gateway":{"controlUi":{"allowInsecureAuth":false,"dangerouslyDisableDeviceAuth":false}}})",
       "{\n  \"gateway\": {\n    \"controlUi\": {\n      \"allowInsecureAuth\": true,\n"
       "      \"dangerouslyDisableDeviceAuth\": false\n    }\n  }\n}"},
      {"controlUi not an object: rewritten, nothing added", R"({"gateway":{"controlUi":"on"}})",
       "{\n  \"gateway\": {\n    \"controlUi\": \"on\"\n  }\n}"},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path file = home.path() / ".openclaw/openclaw.json";
    if (c.before) {
      fs::create_directories(file.parent_path());
      write_text(file, *c.before);
    }
    ensure_config();
    if (!c.before) {
      EXPECT_FALSE(fs::exists(file)) << c.name;
      EXPECT_FALSE(fs::exists(file.parent_path())) << c.name;
    } else {
      EXPECT_EQ(read_text(file), c.after.value_or(*c.before)) << c.name;
    }
  }
}

TEST(IsOpenclawInstalled, ScriptInEitherPlaceAndTheLauncher) {
  struct Case {
    bool current, legacy, launcher, expected;
  };
  for (auto c : {Case{true, false, true, true}, Case{false, true, true, true}, Case{true, false, false, false},
                 Case{false, false, true, false}}) {
    TempHome home;
    GatewayLayout layout(
        GatewayLayoutOptions{.package = c.current, .legacy_package = c.legacy, .launcher = c.launcher});
    EXPECT_EQ(is_openclaw_installed(), c.expected) << c.current << c.legacy << c.launcher;
  }
}

// ---------------------------------------------------------------------------------------
// Probes

TEST(PortOwner, DecidedByTheAnswerWithinABoundedWait) {
  constexpr int kNever = 2147483647;
  struct Case {
    const char* name;
    Json route;
    bool expected;
    std::chrono::milliseconds at_least, at_most;
  };
  const Case cases[] = {
      {"quick 2xx with both words", {{"path", "/health"}, {"status", 200}, {"body", kHealthy}}, true, 0ms, 1000ms},
      {"words in the other order, another 2xx",
       {{"path", "/health"}, {"status", 202}, {"body", R"({"status":"x","ok":1})"}},
       true,
       0ms,
       1000ms},
      // A gateway that has just started listening: its first answer comes late.
      {"first answer slow, then quick",
       {{"path", "/health"},
        {"status", 200},
        {"body", kHealthy},
        {"sequence", Json::array({{{"delayMs", 1500}}, Json::object()})}},
       true,
       800ms,
       2500ms},
      {"answers, but not as the gateway",
       {{"path", "/health"}, {"status", 200}, {"body", R"({"ok":true,"state":"live"})"}},
       false,
       0ms,
       1000ms},
      {"503", {{"path", "/health"}, {"status", 503}, {"body", kHealthy}}, false, 0ms, 1000ms},
      {"not found", {{"path", "/other"}, {"status", 200}, {"body", kHealthy}}, false, 0ms, 1000ms},
      {"never answers",
       {{"path", "/health"}, {"status", 200}, {"body", kHealthy}, {"delayMs", kNever}},
       false,
       2500ms,
       4500ms},
  };
  for (const auto& c : cases) {
    HttpFixture server(Json::array({c.route}));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(block_on(check_port_owner(static_cast<std::uint16_t>(server.port()))), c.expected) << c.name;
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, c.at_least) << c.name;
    EXPECT_LE(took, c.at_most) << c.name;
  }
  EXPECT_FALSE(block_on(check_port_owner(static_cast<std::uint16_t>(test::free_port()))));
}

// The gateway retitles itself once it runs, which replaces its arguments: a listener of this
// user with that title is the gateway by its process, however long its /health takes.
TEST(PortOwner, ThisUsersListenerTitledAsTheGatewayIsTheGateway) {
  TempHome home;
  const fs::path script = home.path() / "titled.mjs";
  test::write_text(script,
                   "import net from 'node:net';\n"
                   "process.title = 'openclaw-gateway';\n"
                   "const srv = net.createServer(() => {});\n"
                   "srv.listen(0, '127.0.0.1', () => console.log('PORT ' + srv.address().port));\n");
  test::NodeListener titled({script.string()});
  ASSERT_TRUE(test::wait_until(
      [&] { return process_arguments(std::to_string(titled.pid())).at(0).starts_with("openclaw-gateway"); }, 60s));
  EXPECT_TRUE(block_on(check_port_owner(static_cast<std::uint16_t>(titled.port()), {200ms, 400ms, 100ms})));
}

TEST(PortWaits, FreeAndBusyPorts) {
  HttpFixture server(Json::array());
  const auto busy = static_cast<std::uint16_t>(server.port());
  const auto free = static_cast<std::uint16_t>(test::free_port());
  EXPECT_TRUE(probe_port(busy));
  EXPECT_FALSE(probe_port(free));
  EXPECT_TRUE(block_on(port_check(busy)));
  EXPECT_FALSE(block_on(port_check(free)));

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(block_on(wait_port_free(free, 5000ms)));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 200ms);  // the first probe comes after one step
  EXPECT_LT(took, 1000ms);

  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(block_on(wait_port_free(busy, 1000ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1000ms);
  EXPECT_TRUE(block_on(wait_port_alive(busy, 1000ms)));
  EXPECT_FALSE(block_on(wait_port_alive(free, 400ms)));
}

// ---------------------------------------------------------------------------------------
// The three operations, on a free port of their own with short budgets.

class GatewayControl : public ::testing::Test {
 protected:
  TempHome home;
  ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};
  FakeLsof lsof{home.path() / "fake-lsof"};
  RecordingApp rec;
  int port = test::free_port();
  GatewayControlOptions opts = test::quick_options(port);

  void SetUp() override { manual_stop_flag().store(false); }

  Result<void> start() { return block_on(start_gateway(rec.app(), opts)); }
  Result<void> stop() { return block_on(stop_gateway(opts)); }
  Result<void> restart() { return block_on(restart_gateway(rec.app(), opts)); }
  std::vector<std::string> kills() const { return lsof.calls(); }
  std::string kill_args() const { return "-ti:" + std::to_string(port) + " -sTCP:LISTEN"; }
  std::unique_ptr<test::NodeListener> running_gateway() {
    return test::start_fake_gateway(port, Json::object(), home.path() / "listener");
  }
  std::unique_ptr<HttpFixture> foreign_listener_elsewhere() {
    return std::make_unique<HttpFixture>(Json::array({{{"path", "/health"}, {"status", 404}}}));
  }
};

TEST_F(GatewayControl, StartOnAFreePortSpawnsWithoutKilling) {
  GatewayLayout layout;
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(log_messages(), (Lines{"start_gateway: begin", "start_gateway: ensure_config done +Nms",
                                   "start_gateway: port_check port_busy=false +Nms", "start_gateway: spawned +Nms",
                                   "start_gateway: [v3-tcp] alive +Nms ★ total"}));
  EXPECT_TRUE(kills().empty());
  EXPECT_EQ(rec.events(), Lines{"tolva:gateway-started"});
  EXPECT_TRUE(probe_port(static_cast<std::uint16_t>(port)));
  EXPECT_FALSE(gateway_op_lock().held());

  auto starts = layout.gateway_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"], Json::array({(layout.tolva() / "node_modules/openclaw/openclaw.mjs").string(), "gateway",
                                            "--port", std::to_string(port)}));
  EXPECT_EQ(starts[0]["execPath"], test::real_node());  // the private runtime

  // The service follow-up asks, and a healthy answer installs nothing.
  ASSERT_TRUE(test::wait_until([&] { return !layout.cli_calls().empty(); }, 10s));
  std::this_thread::sleep_for(300ms);
  auto calls = layout.cli_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], Json::parse(R"(["gateway","status"])"));
}

TEST_F(GatewayControl, GatewayIsDetachedAndReapedAfterTheStop) {
  GatewayLayout layout;
  // A descriptor this process leaves open across exec: the gateway must not get it.
  const fs::path marker = home.path() / "marker";
  int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(start().ok());
  ::close(fd);

  auto s = layout.gateway_starts().at(0);
  const int pid = s["pid"];
  EXPECT_EQ(s["sid"], pid);  // its own session
  EXPECT_EQ(s["pgid"], pid);
  for (const char* std_fd : {"0", "1"}) EXPECT_EQ(s["fds"][std_fd], "/dev/null") << std_fd;
  // Its standard error goes to a file that has no name anybody could open.
  const std::string err = s["fds"]["2"];
  EXPECT_TRUE(err.ends_with(" (deleted)")) << err;
  for (const auto& [num, target] : s["fds"].items())
    EXPECT_NE(target.get<std::string>(), marker.string()) << "descriptor " << num << " leaked";

  ASSERT_TRUE(stop().ok());
  EXPECT_FALSE(probe_port(static_cast<std::uint16_t>(port)));
  // Killed and then reaped by us: never left as a zombie.
  EXPECT_TRUE(test::wait_until([&] { return !test::process_state(pid).has_value(); }, 60s))
      << "state " << test::process_state(pid).value_or('?');
}

TEST_F(GatewayControl, StartEnvironment) {
  GatewayLayout layout;
  const std::string own = (layout.tolva() / "node_modules").string();
  struct Case {
    std::optional<std::string> inherited;
    std::string expected;
  };
  const Case cases[] = {{std::nullopt, own}, {std::string(), own}, {"/opt/lib/node", own + ":/opt/lib/node"}};
  for (const auto& c : cases) {
    ScopedEnv node_path("NODE_PATH", c.inherited);
    ASSERT_TRUE(start().ok());
    ASSERT_TRUE(stop().ok());
  }
  auto starts = layout.gateway_starts();
  ASSERT_EQ(starts.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i]["env"]["NODE_PATH"], cases[i].expected) << i;
    EXPECT_EQ(starts[i]["env"]["OPENCLAW_NO_RESPAWN"], "1");
    EXPECT_EQ(starts[i]["env"]["HOME"], home.path().string());
  }
}

TEST_F(GatewayControl, SystemNodeWhenThereIsNoPrivateRuntime) {
  GatewayLayout layout(GatewayLayoutOptions{.private_node = false});
  // nvm's default comes first among the system runtimes.
  const fs::path nvm_node = home.path() / ".nvm/versions/node/v22.1.0/bin/node";
  fs::create_directories(home.path() / ".nvm/alias");
  write_text(home.path() / ".nvm/alias/default", "22");
  test::write_fake_node(nvm_node, "v22.1.0\n");
  ScopedEnv nvm("NVM_DIR", std::nullopt);
  ASSERT_TRUE(start().ok());
  EXPECT_NE(read_text(nvm_node.string() + ".calls").find("openclaw.mjs gateway --port " + std::to_string(port)),
            std::string::npos);
}

// A gateway that has just started listening can take over a second to answer its first
// /health: an operation right after a start must still know it for the gateway.
TEST_F(GatewayControl, StopAndRestartRightAfterAStartWhoseGatewayAnswersLate) {
  GatewayLayout layout;
  layout.set_gateway_script({{"health", {{"firstDelayMs", 2500}}}});
  ASSERT_TRUE(start().ok());
  // Known by its process: the one this program started.
  auto rr = restart();
  ASSERT_TRUE(rr.ok()) << rr.error();
  // Known by what it runs: this user's run of the installed gateway script (as after a
  // relaunch of the application, which no longer knows the process).
  forget_spawned_gateways();
  auto s = stop();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_FALSE(probe_port(static_cast<std::uint16_t>(port)));
  EXPECT_EQ(layout.gateway_starts().size(), 2u);
}

TEST_F(GatewayControl, AGatewayStartedElsewhereIsAskedAgainUntilItAnswers) {
  auto other = test::start_fake_gateway(port, Json{{"health", {{"firstDelayMs", 1500}}}}, home.path() / "listener");
  auto s = stop();
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(kills(), Lines{kill_args()});
}

TEST_F(GatewayControl, SecondOperationIsRefusedAtOnce) {
  GatewayLayout layout;
  layout.set_gateway_script({{"health", {{"delayMs", 0}}}});
  auto first = asio::co_spawn(scheduler(), start_gateway(rec.app(), opts), asio::use_future);
  ASSERT_TRUE(test::wait_until([] { return gateway_op_lock().held(); }, 60s));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    Result<void> r = i == 0 ? start() : i == 1 ? stop() : restart();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "另一个网关操作正在进行");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(manual_stop_flag().load());  // the refused stop changed nothing
  ASSERT_TRUE(first.get().ok());
  auto lines = log_messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start_gateway: begin"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stop_gateway: begin"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "restart_gateway: begin"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "start_gateway: ensure_config done +Nms"), 1);
  EXPECT_EQ(lines.size(), 8u);  // the first start's five lines and the three refused begins
}

TEST_F(GatewayControl, FailuresReturnThePermit) {
  // Not installed: the configuration repair and the flag happen first all the same.
  fs::create_directories(home.path() / ".openclaw");
  write_text(home.path() / ".openclaw/openclaw.json", R"({"gateway":{}})");
  manual_stop_flag().store(true);
  auto r = start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "OpenClaw 未安装");
  EXPECT_FALSE(manual_stop_flag().load());
  EXPECT_NE(read_text(home.path() / ".openclaw/openclaw.json").find("allowInsecureAuth"), std::string::npos);
  EXPECT_FALSE(gateway_op_lock().held());
  auto rr = restart();
  ASSERT_FALSE(rr.ok());
  EXPECT_EQ(rr.error(), "OpenClaw 未安装");
  EXPECT_FALSE(gateway_op_lock().held());
  EXPECT_TRUE(kills().empty());
}

TEST_F(GatewayControl, ForeignListenerIsNeverKilled) {
  GatewayLayout layout;
  HttpFixture foreign(Json::array({{{"path", "/health"}, {"status", 404}}}));
  opts.port = static_cast<std::uint16_t>(foreign.port());
  const std::string p = std::to_string(foreign.port());

  auto r = start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "端口 " + p +
                " 被其他程序占用，请先关闭该程序后重试。\n如果你知道是什么程序在用这个端口，可以在命令行执行：\n"
                "Windows: netstat -ano | findstr :" +
                p + "\nmacOS/Linux: lsof -i :" + p);
  EXPECT_EQ(log_messages(), (Lines{"start_gateway: begin", "start_gateway: ensure_config done +Nms",
                                   "start_gateway: port_check port_busy=true +Nms",
                                   "start_gateway: port_owner is_openclaw=false +Nms"}));
  EXPECT_FALSE(gateway_op_lock().held());

  auto s = stop();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "端口 " + p + " 被其他程序占用，无法停止网关");
  EXPECT_TRUE(manual_stop_flag().load());
  EXPECT_FALSE(gateway_op_lock().held());

  auto rr = restart();
  ASSERT_FALSE(rr.ok());
  EXPECT_EQ(rr.error(), "端口 " + p + " 被其他程序占用，请先关闭该程序后重试");

  EXPECT_TRUE(kills().empty());
  EXPECT_TRUE(probe_port(opts.port));
  EXPECT_TRUE(layout.gateway_starts().empty());
}

TEST_F(GatewayControl, StartReplacesARunningGateway) {
  GatewayLayout layout;
  auto old = running_gateway();
  ASSERT_TRUE(start().ok());
  EXPECT_EQ(log_messages(),
            (Lines{"start_gateway: begin", "start_gateway: ensure_config done +Nms",
                   "start_gateway: port_check port_busy=true +Nms", "start_gateway: port_owner is_openclaw=true +Nms",
                   "start_gateway: kill_port done +Nms", "start_gateway: port_free done +Nms",
                   "start_gateway: spawned +Nms", "start_gateway: [v3-tcp] alive +Nms ★ total"}));
  EXPECT_EQ(kills(), Lines{kill_args()});
  EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(old->pid()); }, 60s));
  EXPECT_EQ(layout.gateway_starts().size(), 1u);
}

// A gateway that survives the kill keeps the port, so the one spawned after it cannot listen:
// its answer is not the new gateway's, and the start says why the new one did not come up.
TEST_F(GatewayControl, SurvivingListenerIsLoggedAndNotTakenForTheNewGateway) {
  GatewayLayout layout;
  auto old = running_gateway();
  lsof.block();
  auto r = start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error(),
      "启动失败：网关进程在就绪前退出（退出码 1）\nfake gateway: listen EADDRINUSE: address already in use 127.0.0.1:" +
          std::to_string(port));
  EXPECT_EQ(log_messages(),
            (Lines{"start_gateway: begin", "start_gateway: ensure_config done +Nms",
                   "start_gateway: port_check port_busy=true +Nms", "start_gateway: port_owner is_openclaw=true +Nms",
                   "start_gateway: kill_port done +Nms", "start_gateway: port still occupied after 1s +Nms",
                   "start_gateway: port_free done +Nms", "start_gateway: spawned +Nms",
                   "start_gateway: port answered by an older gateway +Nms",
                   "start_gateway: gateway exited before listening (exit code 1) +Nms",
                   "start_gateway: the gateway's standard error:",
                   "UNSTAMPED: fake gateway: listen EADDRINUSE: address already in use 127.0.0.1:" +
                       std::to_string(port)}));
  EXPECT_TRUE(rec.events().empty());
  EXPECT_TRUE(test::process_alive(old->pid()));
}

TEST_F(GatewayControl, NoScriptToStart) {
  // No script where the gateway is started from, and an old one that cannot be moved.
  GatewayLayout layout(GatewayLayoutOptions{.package = false, .legacy_package = true});
  write_text(layout.tolva() / "node_modules", "not a folder");
  ::testing::internal::CaptureStderr();
  auto r = start();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动失败");
  EXPECT_EQ(err.find("direct gateway spawn failed"), std::string::npos) << err;
  EXPECT_NE(err.find("warning: migrate openclaw failed: "), std::string::npos) << err;
  EXPECT_EQ(log_messages().back(), "start_gateway: spawn FAILED +Nms");
  EXPECT_FALSE(gateway_op_lock().held());
}

TEST_F(GatewayControl, RuntimeThatCannotRun) {
  GatewayLayout layout(GatewayLayoutOptions{.private_node = false});
  write_text(layout.tolva() / "bin/node", "not a program");
  // The port was busy with a gateway, which the start kills before it fails.
  auto old = running_gateway();
  ::testing::internal::CaptureStderr();
  auto r = start();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "启动失败：已停止的旧网关无法自动恢复，请手动重启");
  EXPECT_NE(err.find("direct gateway spawn failed: "), std::string::npos) << err;

  auto rr = restart();
  ASSERT_FALSE(rr.ok());
  EXPECT_EQ(rr.error(), "重启失败：网关进程已停止但无法重新启动");
  EXPECT_EQ(log_messages().back(), "restart_gateway: spawn FAILED +Nms");
  EXPECT_FALSE(gateway_op_lock().held());
}

// A gateway that ends before it listens (a configuration it refuses, a runtime that
// crashes) fails the start then, not at the end of the wait, with the first lines of what
// it said on its way out; the whole of it is in the supervision log. Secrets this program
// knows of are in neither.
TEST_F(GatewayControl, AGatewayThatEndsBeforeListeningFailsWithItsStatusAndLastLines) {
  GatewayLayout layout;
  const std::string token = "tok-4f9c2a7e51d3b8";
  fs::create_directories(home.path() / ".openclaw");
  write_text(home.path() / ".openclaw/openclaw.json", Json{{"gateway", {{"auth", {{"token", token}}}}}}.dump());
  std::string tail;
  for (int i = 1; i <= 6; ++i) tail += "\nline " + std::to_string(i);
  struct Case {
    const char* name;
    std::string ending;  // how the script ends
    bool restart;
    std::string expected;
  };
  const Case cases[] = {
      {"exit status", "process.exit(3);", false, "启动失败：网关进程在就绪前退出（退出码 3）" + tail},
      {"signal, restart", "process.kill(process.pid, 'SIGKILL');", true,
       "重启失败：网关进程在就绪前退出（被信号 9 终止）" + tail},
      {"silent", "process.stderr.write('', () => process.exit(0));", false,
       "启动失败：网关进程在就绪前退出（退出码 0）"},
  };
  for (const auto& c : cases) {
    const bool silent = std::string(c.name) == "silent";
    std::string js;
    if (!silent) {
      js += "for (let i = 1; i <= 25; i++) process.stderr.write('line ' + i + '\\n');\n";
      js += "process.stderr.write('Invalid config: gateway.auth.token " + token + " rejected\\n', () => { " + c.ending +
            " });\n";
    } else {
      js += c.ending + "\n";
    }
    write_text(layout.tolva() / "node_modules/openclaw/openclaw.mjs", js);
    // Far longer than any run here takes: the answer must not wait for it.
    opts.alive_budget = std::chrono::minutes(3);
    auto r = c.restart ? restart() : start();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
    EXPECT_FALSE(gateway_op_lock().held());
  }
  const std::string log = read_text(gateway_log_path());
  EXPECT_NE(log.find("line 25\nInvalid config: gateway.auth.token [redacted] rejected"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos) << log;
  EXPECT_NE(log.find("start_gateway: gateway exited before listening (exit code 3)"), std::string::npos) << log;
  EXPECT_TRUE(rec.events().empty());
}

// A gateway that has just died still holds the port for a moment while it exits, and
// answers nothing: a start right then waits for the port instead of blaming another program.
TEST_F(GatewayControl, AStartRightAfterTheGatewayDiedWaitsForThePort) {
  GatewayLayout layout;
  // This program's own gateway, killed from outside.
  ASSERT_TRUE(start().ok());
  const int first = layout.gateway_starts().at(0)["pid"];
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  auto r = start();
  ASSERT_TRUE(r.ok()) << r.error();

  // One started by an earlier run of the application: not known by its process. It lets
  // the port go when it is asked for /health, as a dying gateway whose socket is closed
  // with it.
  forget_spawned_gateways();
  layout.kill_gateways();
  ASSERT_TRUE(test::wait_until([&] { return !probe_port(opts.port); }, 60s));
  const fs::path leaving = home.path() / "leaving.mjs";
  write_text(
      leaving,
      "import net from 'node:net';\n"
      "const srv = net.createServer((s) => s.once('data', () => { srv.close(); s.destroy(); process.exit(0); }));\n"
      "srv.listen(Number(process.argv[2]), '127.0.0.1', () => console.log('PORT ' + srv.address().port));\n");
  test::NodeListener dying({leaving.string(), std::to_string(port)});
  r = start();
  ASSERT_TRUE(r.ok()) << r.error();
  auto lines = log_messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "start_gateway: port freed by an exiting process +Nms"), lines.end());
  EXPECT_EQ(layout.gateway_starts().size(), 3u);
}

// Another account's listener on the port is neither killed (even by root) nor taken for the
// gateway, whatever it answers: there before the start, or come up in its place after the
// spawn.
TEST_F(GatewayControl, AnotherAccountsGatewayIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a listener as another user needs root";
  GatewayLayout layout;
  const std::string p = std::to_string(port);
  const std::string port_taken =
      "端口 " + p + " 被其他程序占用，请先关闭该程序后重试。\n如果你知道是什么程序在用这个端口，可以在命令行执行：\n" +
      "Windows: netstat -ano | findstr :" + p + "\nmacOS/Linux: lsof -i :" + p;
  const std::vector<std::string> as_nobody = {"setpriv",
                                              "--reuid=65534",
                                              "--regid=65534",
                                              "--clear-groups",
                                              test::real_node(),
                                              (test::support_dir() / "fake_gateway.mjs").string(),
                                              "gateway",
                                              "--port",
                                              p,
                                              "--exit-on-stdin-close"};
  {
    test::NodeServer other;
    other.start(as_nobody, {{"HOME", "/nonexistent"}}, {}, "listener as nobody did not start: ");
    auto r = start();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), port_taken);
    auto rr = restart();
    ASSERT_FALSE(rr.ok());
    EXPECT_EQ(rr.error(), "端口 " + p + " 被其他程序占用，请先关闭该程序后重试");
    auto s = stop();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "端口 " + p + " 被其他程序占用，无法停止网关");
    EXPECT_TRUE(test::process_alive(other.pid()));
    EXPECT_TRUE(layout.gateway_starts().empty());
  }
  ASSERT_TRUE(test::wait_until([&] { return !probe_port(opts.port); }, 60s));

  // The port is free at the spawn; what listens then is another account's.
  const fs::path pid_file = home.path() / "nobody.pid";
  Json argv = as_nobody;
  argv.erase(argv.size() - 1);  // its stdin is not a pipe of ours
  write_text(
      layout.tolva() / "node_modules/openclaw/openclaw.mjs",
      "import { spawn } from 'node:child_process';\n"
      "import fs from 'node:fs';\n"
      "const argv = " +
          argv.dump() +
          ";\n"
          "const c = spawn(argv[0], argv.slice(1), { stdio: 'ignore', env: { ...process.env, HOME: '/nonexistent' } "
          "});\n"
          "fs.writeFileSync(" +
          Json(pid_file.string()).dump() +
          ", String(c.pid));\n"
          "setInterval(() => {}, 1000);\n");
  auto r = start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), port_taken);
  auto lines = log_messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "start_gateway: port taken by another user's process +Nms"),
            lines.end());
  EXPECT_TRUE(rec.events().empty());
  for (pid_t spawned : spawned_gateway_pids()) ::kill(spawned, SIGKILL);
  ::kill(std::stoi(read_text(pid_file)), SIGKILL);
}

// The number of a gateway that died is handed to another process, here on purpose in a
// PID namespace of the test's own: a run of the command-line tool, a process titled like
// the gateway, another account's run of the gateway's script. No stop or restart touches it.
TEST(ReusedProcessNumber, TheProcessThatGetsItLives) {
  const char* inside = std::getenv("TOLVA_TEST_PID_NS");
  if (!inside) {
    // Root makes the namespace itself; anyone else maps themselves to root in a user
    // namespace, where there is no second account to run a process as.
    const bool root = ::geteuid() == 0;
    ProcessOptions ns;
    ns.argv = {"unshare"};
    if (!root) ns.argv.insert(ns.argv.end(), {"--user", "--map-root-user"});
    ns.argv.insert(ns.argv.end(), {"--pid", "--fork", "--mount-proc", fs::read_symlink("/proc/self/exe").string(),
                                   "--gtest_filter=ReusedProcessNumber.*"});
    ns.env["TOLVA_TEST_PID_NS"] = root ? "root" : "user";
    auto r = run_process_sync(std::move(ns));
    ASSERT_TRUE(r) << r.error();
    if (!r->success() && r->err.starts_with("unshare: ")) GTEST_SKIP() << "no PID namespace here: " << r->err;
    EXPECT_TRUE(r->success()) << r->out << r->err;
    EXPECT_NE(r->out.find("[  PASSED  ] 1 test"), std::string::npos) << r->out;
    return;
  }
  TempHome home;
  ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};
  GatewayLayout layout;
  RecordingApp rec;
  const int port = test::free_port();
  const GatewayControlOptions opts = test::quick_options(port);
  ASSERT_TRUE(block_on(start_gateway(rec.app(), opts)).ok());
  // The service follow-up starts processes of its own: done before numbers are chosen.
  ASSERT_TRUE(test::wait_until([&] { return !layout.cli_calls().empty(); }, 60s));
  const int gateway = layout.gateway_starts().at(0)["pid"];
  ASSERT_EQ(::kill(gateway, SIGKILL), 0);
  ASSERT_TRUE(test::wait_until([&] { return !test::process_state(gateway).has_value(); }, 60s));

  const std::string script = (layout.tolva() / "node_modules/openclaw/openclaw.mjs").string();
  const std::string idle = "setInterval(() => {}, 1000)";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool root_only;
  };
  const std::vector<Case> cases = {
      {"a run of the command-line tool", {test::real_node(), "-e", idle, script, "channels", "list"}, false},
      {"a process titled as the gateway", {"bash", "-c", "exec -a openclaw-gateway sleep 1000"}, false},
      {"another account's run of the gateway script",
       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", test::real_node(), "-e", idle, script, "gateway",
        "--port", std::to_string(port)},
       true},
  };
  for (const auto& c : cases) {
    if (c.root_only && std::string(inside) != "root") continue;
    // The next number handed out is the dead gateway's, unless something else takes it
    // first: then that one goes and the next try follows.
    int pid = -1;
    for (int attempt = 0; attempt < 100 && pid != gateway; ++attempt) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(test::wait_until([&] { return !test::process_state(pid); }, 60s)) << "not reaped";
      }
      std::ofstream("/proc/sys/kernel/ns_last_pid") << gateway - 1;
      ProcessOptions b;
      b.argv = c.argv;
      auto started = spawn_detached(std::move(b));
      ASSERT_TRUE(started) << started.error();
      pid = *started;
    }
    ASSERT_EQ(pid, gateway) << c.name;
    // Past its exec, so its arguments are the ones the case is about.
    ASSERT_TRUE(test::wait_until(
        [&] {
          auto args = process_arguments(std::to_string(pid));
          return !args.empty() && args[0] != "setpriv" && args[0] != "bash";
        },
        60s))
        << c.name;
    const auto before = log_messages().size();
    auto s = block_on(stop_gateway(opts));
    ASSERT_TRUE(s.ok()) << s.error();
    const auto lines = log_messages();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              (Lines{"stop_gateway: begin", "stop_gateway: kill_port done +Nms",
                     "stop_gateway: port_free OK +Nms ★ total"}))
        << c.name;
    auto rr = block_on(restart_gateway(rec.app(), opts));
    ASSERT_TRUE(rr.ok()) << rr.error();
    ASSERT_TRUE(block_on(stop_gateway(opts)).ok());
    EXPECT_TRUE(test::process_alive(pid)) << c.name << " was killed";
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(test::wait_until([&] { return !test::process_state(pid).has_value(); }, 60s));
  }
}

// A gateway that cannot read its configuration never listens: the start and the restart say
// why before they kill or spawn anything, and the running gateway and the file stay.
TEST_F(GatewayControl, StartAndRestartStopAtOnceOnAConfigurationTheGatewayCannotRead) {
  GatewayLayout layout;
  ASSERT_TRUE(start().ok());
  const int running = layout.gateway_starts().at(0)["pid"];
  const fs::path file = home.path() / ".openclaw/openclaw.json";
  for (const auto& form : test::unreadable_config_forms()) {
    form.lay(file);
    const std::string before = test::read_bytes(file);
    for (auto r : {start(), restart()}) {
      ASSERT_FALSE(r.ok()) << form.name;
      EXPECT_NE(r.error().find(file.string()), std::string::npos) << r.error();
      EXPECT_NE(r.error().find(form.reason), std::string::npos) << r.error();
      // Kept for the status page until a start succeeds.
      EXPECT_EQ(last_start_failure().value_or("none"), r.error());
    }
    EXPECT_EQ(test::read_bytes(file), before) << form.name;
  }
  // A refusal while another operation runs is no outcome of a start.
  {
    auto held = gateway_op_lock().try_acquire();
    ASSERT_TRUE(held);
    EXPECT_EQ(start().error(), kGatewayBusyText);
    EXPECT_NE(last_start_failure().value_or(kGatewayBusyText), kGatewayBusyText);
  }
  EXPECT_TRUE(kills().empty());
  EXPECT_EQ(layout.gateway_starts().size(), 1u);
  EXPECT_TRUE(test::process_alive(running));
  EXPECT_FALSE(gateway_op_lock().held());
  EXPECT_FALSE(manual_stop_flag().load());

  fs::remove_all(file);
  write_text(file, "// mine\n{gateway: {mode: 'local',},}\n");
  EXPECT_TRUE(restart().ok());
  EXPECT_FALSE(last_start_failure());
}

// The file breaks, the gateway is stopped and a start is refused over the file; then the
// file is mended. From that look on the status is about the file as it is: no issue, no
// start error, only the refused start as a past event with its time, until a start succeeds.
struct Breakage {
  const char* name;
  void (*lay)(const fs::path& file);
  const char* reason;
};

void PrintTo(const Breakage& b, std::ostream* os) { *os << b.name; }

class StatusAcrossAMend : public GatewayControl, public ::testing::WithParamInterface<Breakage> {
 protected:
  OrderedJson status() {
    GatewayStatusOptions o;
    o.port = static_cast<std::uint16_t>(port);
    return OrderedJson(block_on(check_gateway_status(o)));
  }
};

constexpr const char* kSoundConfig = "{\n  \"gateway\": {\n    \"mode\": \"local\"\n  }\n}\n";

TEST_P(StatusAcrossAMend, TheRefusedStartIsPastOnceTheFileReadsWell) {
  const Breakage& b = GetParam();
  if (std::string_view(b.name) == "mode 000" && ::geteuid() == 0)
    GTEST_SKIP() << "root reads a file of mode 000, as would a gateway run as root: no start is refused over it";
  GatewayLayout layout;
  const fs::path file = home.path() / ".openclaw/openclaw.json";
  fs::create_directories(file.parent_path());
  write_text(file, kSoundConfig);
  ASSERT_TRUE(start().ok());

  b.lay(file);
  ASSERT_TRUE(stop().ok());
  const auto before = std::chrono::system_clock::now();
  auto refused = start();
  const auto after = std::chrono::system_clock::now();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(b.reason), std::string::npos) << refused.error();
  auto broken = status();
  EXPECT_EQ(broken["running"], false);
  EXPECT_EQ(broken["config_issue"], refused.error());
  // The file's fault is told once, as it is now.
  EXPECT_EQ(broken["start_error"], nullptr);
  EXPECT_EQ(broken["last_failed_start"]["text"], refused.error());

  fs::remove_all(file);
  write_text(file, kSoundConfig);
  for (int look = 0; look < 2; ++look) {
    auto mended = status();
    EXPECT_EQ(mended["config_issue"], nullptr) << look;
    EXPECT_EQ(mended["start_error"], nullptr) << look;
    EXPECT_EQ(mended["issue"], nullptr) << look;
    ASSERT_TRUE(mended["last_failed_start"].is_object()) << mended.dump();
    EXPECT_EQ(mended["last_failed_start"]["text"], refused.error());
    const auto at = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(mended["last_failed_start"]["at_ms"].get<std::int64_t>()));
    EXPECT_GE(at, std::chrono::time_point_cast<std::chrono::milliseconds>(before));
    EXPECT_LE(at, after);
  }

  ASSERT_TRUE(start().ok());
  auto started = status();
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["start_error"], nullptr);
  EXPECT_EQ(started["last_failed_start"], nullptr);
  ASSERT_TRUE(stop().ok());
}

INSTANTIATE_TEST_SUITE_P(
    Breakages, StatusAcrossAMend,
    ::testing::Values(
        Breakage{"stray brace", [](const fs::path& f) { write_text(f, "{\"gateway\": {\"mode\": \"local\"}}}\n"); },
                 "不是有效的 JSON：第 1 行有错"},
        Breakage{"cut JSON",
                 [](const fs::path& f) { write_text(f, "{\n  \"gateway\": {\n    \"mode\": \"local\",\n"); },
                 "不是有效的 JSON"},
        Breakage{"mode 000", [](const fs::path& f) { ASSERT_EQ(::chmod(f.c_str(), 0), 0); }, "没有读取权限"},
        Breakage{"folder",
                 [](const fs::path& f) {
                   fs::remove_all(f);
                   fs::create_directories(f / "x");
                 },
                 "这是一个文件夹"}),
    [](const ::testing::TestParamInfo<Breakage>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

TEST_F(GatewayControl, StopOnAFreePortStillKills) {
  ASSERT_TRUE(stop().ok());
  EXPECT_EQ(log_messages(), (Lines{"stop_gateway: begin", "stop_gateway: kill_port done +Nms",
                                   "stop_gateway: port_free OK +Nms ★ total"}));
  EXPECT_EQ(kills(), Lines{kill_args()});
  EXPECT_TRUE(manual_stop_flag().load());
}

TEST_F(GatewayControl, StopFailsWhenTheListenerSurvives) {
  auto old = running_gateway();
  lsof.block();
  auto r = stop();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "停止失败：网关仍在运行");
  EXPECT_EQ(log_messages(),
            (Lines{"stop_gateway: begin", "stop_gateway: kill_port done +Nms",
                   "stop_gateway: port still busy, retry +Nms", "stop_gateway: FAILED still running +Nms"}));
  EXPECT_EQ(kills().size(), 2u);
}

// A gateway restarting itself has no listener for a moment, and the port's kill line finds
// nothing: the gateway this program started is killed by its process all the same.
TEST_F(GatewayControl, TheGatewayThisProgramStartedIsKilledWithoutItsListener) {
  GatewayLayout layout;
  ASSERT_TRUE(start().ok());
  const int pid = layout.gateway_starts().at(0)["pid"];
  lsof.block();
  ASSERT_TRUE(stop().ok());
  EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(pid); }, 60s));
  EXPECT_FALSE(probe_port(opts.port));
}

TEST_F(GatewayControl, StopSucceedsOnTheRetry) {
  // The first kill finds nothing; by the second one the listener is visible again.
  auto old = running_gateway();
  lsof.block();
  auto stopping = asio::co_spawn(scheduler(), stop_gateway(opts), asio::use_future);
  ASSERT_TRUE(test::wait_until([&] { return kills().size() == 1; }, 60s));
  fs::remove(home.path() / "fake-lsof/block");
  ASSERT_TRUE(stopping.get().ok());
  EXPECT_EQ(log_messages().back(), "stop_gateway: OK after retry +Nms ★ total");
}

TEST_F(GatewayControl, RestartReplacesTheProcess) {
  GatewayLayout layout;
  ASSERT_TRUE(start().ok());
  ASSERT_TRUE(restart().ok());
  auto starts = layout.gateway_starts();
  ASSERT_EQ(starts.size(), 2u);
  const int old_pid = starts[0]["pid"];
  EXPECT_NE(starts[1]["pid"], old_pid);
  EXPECT_FALSE(test::process_alive(old_pid));
  EXPECT_TRUE(probe_port(opts.port));
  EXPECT_EQ(rec.events(), (Lines{"tolva:gateway-started", "tolva:gateway-started"}));
  auto lines = log_messages();
  EXPECT_EQ(Lines(lines.begin() + 5, lines.end()),
            (Lines{"restart_gateway: begin", "restart_gateway: kill_port done +Nms",
                   "restart_gateway: port_free done +Nms", "restart_gateway: spawned +Nms",
                   "restart_gateway: [v3-blocking] alive +Nms ★ total"}));
}

// The old gateway still serving is no restart: the restart says why the new one is not up.
TEST_F(GatewayControl, RestartGoesOnWhenThePortStaysBusyButNeverTakesTheOldGatewayForTheNew) {
  GatewayLayout layout;
  manual_stop_flag().store(true);
  auto old = running_gateway();
  lsof.block();
  auto r = restart();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error(),
      "重启失败：网关进程在就绪前退出（退出码 1）\nfake gateway: listen EADDRINUSE: address already in use 127.0.0.1:" +
          std::to_string(port));
  EXPECT_EQ(log_messages(),
            (Lines{"restart_gateway: begin", "restart_gateway: kill_port done +Nms",
                   "restart_gateway: port still busy, retry +Nms", "restart_gateway: port_free done +Nms",
                   "restart_gateway: spawned +Nms", "restart_gateway: port answered by an older gateway +Nms",
                   "restart_gateway: gateway exited before listening (exit code 1) +Nms",
                   "restart_gateway: the gateway's standard error:",
                   "UNSTAMPED: fake gateway: listen EADDRINUSE: address already in use 127.0.0.1:" +
                       std::to_string(port)}));
  EXPECT_TRUE(rec.events().empty());
  EXPECT_EQ(kills().size(), 2u);
  EXPECT_TRUE(manual_stop_flag().load());  // a restart leaves the user's stop alone
}

TEST(GatewayService, FailedStatusInstallsTheService) {
  TempHome home;
  GatewayLayout layout;
  layout.set_cli_answer("gateway status", {{"exit", 1}, {"stderr", "Gateway service not installed\n"}});
  block_on(ensure_gateway_service());
  auto calls = layout.cli_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], Json::parse(R"(["gateway","status"])"));
  EXPECT_EQ(calls[1]["argv"], Json::parse(R"(["gateway","install","--force"])"));
  for (const auto& c : calls) EXPECT_EQ(c["stdin"], "null");
}

}  // namespace
}  // namespace tolva
