// The gateway commands end to end through tolva-driver, on the gateway's real port. These
// tests run one at a time (CTest resource lock "port18789").

#include <gtest/gtest.h>

#include "driver_client.hpp"
#include "fake_gateway.hpp"
#include "gateway/process_control.hpp"
#include "gateway_test_util.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using test::DriverClient;
using test::GatewayLayout;
using test::GatewayLayoutOptions;
using test::ScopedEnv;
using Lines = std::vector<std::string>;

const Json kOk = Json{{"ok", true}, {"value", nullptr}};

// The id differs from request to request, so it is dropped before comparing. The rest is compared
// whole, and an unexpected extra member fails the test.
Json ok_null(Json reply) {
  reply.erase("id");
  return reply;
}

class GatewayPort18789 : public ::testing::Test {
 protected:
  // Also against the other test programs and build folders that use the port; held until
  // the gateways this test started are gone.
  GatewayPortLock port_lock;
  TempHome home;
  // A value from the developer's shell must not lead the driver's state out of the private home.
  ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};

  // With another listener on the port, the tests would talk to that program instead of the fake
  // gateway.
  void SetUp() override { ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use by another program"; }
  static std::size_t count(const Lines& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

// Walks one driver through start, stop, start and restart, so three gateway processes are launched
// in all. The later counts of events, starts and log lines rest on that sequence.
TEST_F(GatewayPort18789, StartStatusStopRestart) {
  GatewayLayout layout;
  DriverClient d;

  EXPECT_EQ(ok_null(d.call("start_gateway", Json::object(), "main", 60s)), kOk);
  ASSERT_TRUE(d.wait_event("tolva:gateway-started", 5s));
  EXPECT_TRUE(probe_port(kGatewayPort));

  auto status = d.call("check_gateway_status");
  ASSERT_EQ(status["ok"], true) << status.dump();
  // Json sorts members by name, so this text begins with config_issue, while the driver's own
  // line, searched below, begins with installed.
  EXPECT_EQ(
      status["value"].dump(),
      R"({"config_issue":null,"config_path":null,"installed":true,"issue":null,"last_failed_start":null,"running":true,"start_error":null,"version":"2026.1.29"})");
  // The driver's line keeps the page's order.
  auto raw = d.raw_lines();
  EXPECT_NE(
      std::find_if(
          raw.begin(), raw.end(),
          [](const std::string& l) {
            return l.find(
                       R"("value":{"installed":true,"running":true,"version":"2026.1.29","config_path":null,"issue":null,"config_issue":null,"start_error":null,"last_failed_start":null})") !=
                   std::string::npos;
          }),
      raw.end());
  EXPECT_EQ(d.call("get_manual_stop")["value"], false);

  EXPECT_EQ(ok_null(d.call("stop_gateway", Json::object(), "main", 30s)), kOk);
  EXPECT_FALSE(probe_port(kGatewayPort));
  // The flag follows the user's last wish: stop_gateway sets it and the next start_gateway clears
  // it again.
  EXPECT_EQ(d.call("get_manual_stop")["value"], true);
  EXPECT_EQ(d.call("check_gateway_status")["value"]["running"], false);

  EXPECT_EQ(ok_null(d.call("start_gateway", Json::object(), "main", 60s)), kOk);
  EXPECT_EQ(d.call("get_manual_stop")["value"], false);
  EXPECT_EQ(ok_null(d.call("restart_gateway", Json::object(), "main", 60s)), kOk);
  // The third event belongs to the restart; the two starts before it sent one each.
  ASSERT_TRUE(d.wait_event("tolva:gateway-started", 5s, 3));
  EXPECT_TRUE(probe_port(kGatewayPort));

  auto starts = layout.gateway_starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[2]["argv"], Json::array({(layout.tolva() / "node_modules/openclaw/openclaw.mjs").string(), "gateway",
                                            "--port", "18789"}));
  // Index 1 is the gateway of the second start, which the restart had to end, and index 2 is its
  // replacement.
  EXPECT_FALSE(test::process_alive(starts[1]["pid"]));
  EXPECT_TRUE(test::process_alive(starts[2]["pid"]));
  // The gateway the driver left running is the gateway's own: it outlives the driver.
  EXPECT_EQ(ok_null(d.call("get_gateway_boot_state"))["value"], 0);
  EXPECT_EQ(d.finish(), 0);
  EXPECT_TRUE(probe_port(kGatewayPort));

  // These messages carry the elapsed time as a plain N, so whole lines can be compared. Standard
  // error keeps the real number, so there the search stops at the plus sign. The restart does not
  // log a start_gateway begin of its own, hence 2 and not 3.
  auto lines = test::log_messages();
  EXPECT_EQ(count(lines, "start_gateway: begin"), 2u);
  EXPECT_EQ(count(lines, "start_gateway: [v3-tcp] alive +Nms ★ total"), 2u);
  EXPECT_EQ(count(lines, "stop_gateway: port_free OK +Nms ★ total"), 1u);
  EXPECT_EQ(count(lines, "restart_gateway: [v3-blocking] alive +Nms ★ total"), 1u);
  // The same lines went to standard error.
  EXPECT_NE(d.stderr_text().find(" [gw] restart_gateway: [v3-blocking] alive +"), std::string::npos);
}

TEST_F(GatewayPort18789, TwoQuickStarts) {
  GatewayLayout layout;
  DriverClient d;
  // Both requests are sent before either reply is read, so they overlap in the driver. Either one
  // may win, so the winner is worked out from the replies. The loser is refused rather than
  // queued: a queued start would have shown up as a second event or a second process.
  int a = d.send_async(Json{{"cmd", "start_gateway"}, {"args", Json::object()}});
  int b = d.send_async(Json{{"cmd", "start_gateway"}, {"args", Json::object()}});
  Json ra = d.wait_reply(a, 60s), rb = d.wait_reply(b, 60s);
  const bool a_won = ra["ok"] == true;
  const Json& winner = a_won ? ra : rb;
  const Json& loser = a_won ? rb : ra;
  EXPECT_EQ(winner["ok"], true) << winner.dump();
  EXPECT_EQ(loser["ok"], false);
  EXPECT_EQ(loser["error"], "另一个网关操作正在进行");
  EXPECT_EQ(d.events("tolva:gateway-started").size(), 1u);
  EXPECT_EQ(layout.gateway_starts().size(), 1u);
  // The permit came back: the next operation runs.
  EXPECT_EQ(ok_null(d.call("stop_gateway", Json::object(), "main", 30s)), kOk);
}

TEST_F(GatewayPort18789, StopLeavesAForeignListenerAlone) {
  GatewayLayout layout;
  // This listener holds the port but answers the health request with 404, so it does not pass for
  // the gateway.
  auto foreign = test::start_fake_gateway(kGatewayPort, Json{{"health", {{"status", 404}}}}, home.path() / "foreign");
  DriverClient d;
  auto r = d.call("stop_gateway", Json::object(), "main", 30s);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "端口 18789 被其他程序占用，无法停止网关");
  // The wish to stop is remembered even though the stop itself was refused.
  EXPECT_EQ(d.call("get_manual_stop")["value"], true);
  auto s = d.call("start_gateway", Json::object(), "main", 30s);
  EXPECT_EQ(s["error"],
            "端口 18789 被其他程序占用，请先关闭该程序后重试。\n如果你知道是什么程序在用这个端口，可以在命令行执行：\n"
            "Windows: netstat -ano | findstr :18789\nmacOS/Linux: lsof -i :18789");
  EXPECT_TRUE(test::process_alive(foreign->pid()));
  EXPECT_TRUE(layout.gateway_starts().empty());
  auto status = d.call("check_gateway_status")["value"];
  // Running only says that something listens on the port; here it is the foreign program.
  EXPECT_EQ(status["running"], true);
}

TEST_F(GatewayPort18789, LaunchStartsAnInstalledGatewayAndApprovesLocalPairing) {
  GatewayLayout layout(GatewayLayoutOptions{.gateway_record = true});
  // One pending request comes from loopback and one from another address. Only r1 may be approved
  // without asking; r2 must be skipped and named in the log.
  layout.set_cli_answer("devices list",
                        {{"stdout",
                          R"({"pending":[{"requestId":"r1","ip":"127.0.0.1"},{"requestId":"r2","ip":"10.0.0.2"}]})"}});
  // The empty argument list lets the launch start the gateway by itself; no start command is sent
  // in this test.
  DriverClient d(std::vector<std::string>{});
  ASSERT_TRUE(d.wait_event("tolva:gateway-starting", 10s));
  ASSERT_TRUE(d.wait_event("tolva:gateway-started", 60s));
  // The boot state may reach 2 only after the started event, so it is polled. It describes the
  // launch alone: after start commands, or a launch that finds the gateway up, it reads 0.
  ASSERT_TRUE(test::wait_until([&] { return d.call("get_gateway_boot_state")["value"] == 2; }, 60s));
  EXPECT_EQ(d.call("get_manual_stop")["value"], false);
  EXPECT_TRUE(probe_port(kGatewayPort));
  EXPECT_EQ(test::log_messages().front(), "start_gateway: begin");

  ASSERT_TRUE(test::wait_until(
      [&] { return d.stderr_text().find("info: auto-approved loopback pairing request r1\n") != std::string::npos; },
      10s))
      << d.stderr_text();
  EXPECT_NE(d.stderr_text().find("info: skip non-loopback pending pairing: id=r2 ip=10.0.0.2\n"), std::string::npos);
  // A launch with the gateway already up leaves it alone.
  EXPECT_EQ(d.finish(), 0);
  DriverClient again(std::vector<std::string>{});
  // An event that must not come cannot be waited for, so the new driver gets a fixed 1.5 s in
  // which it could have sent one.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(again.events("tolva:gateway-starting").empty());
  EXPECT_EQ(again.call("get_gateway_boot_state")["value"], 0);
  EXPECT_EQ(layout.gateway_starts().size(), 1u);
}

// The start's repair of a hand-written JSON5 configuration happens before any page is there:
// the notice waits for the panel, which takes it once, and nothing after tells again.
TEST_F(GatewayPort18789, TheLaunchsRewriteOfAJson5FileIsToldOnce) {
  GatewayLayout layout(GatewayLayoutOptions{.gateway_record = true});
  const fs::path config = home.path() / ".openclaw" / "openclaw.json";
  // The comments, unquoted keys, single quotes and trailing commas are valid JSON5 but not JSON.
  // As controlUi is missing, the start has to add it, which forces a rewrite that would lose the
  // comments.
  const std::string text = "// by hand\n{gateway: {mode: 'local', port: 18789, /* no controlUi */},}\n";
  test::write_bytes(config, text);
  DriverClient d(std::vector<std::string>{});
  ASSERT_TRUE(d.wait_event("tolva:gateway-started", 60s));
  const Json notice = {{"copy", config.string() + ".json5.bak"}, {"file", config.string()}};
  auto kept = d.events("tolva:json5-copy-kept");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["payload"], notice);
  // The copy holds the original bytes, comments included, while the configuration itself now
  // parses as plain JSON.
  EXPECT_EQ(test::read_bytes(config.string() + ".json5.bak"), text);
  EXPECT_EQ(Json::parse(test::read_bytes(config))["gateway"]["controlUi"]["allowInsecureAuth"], true);

  // Taking the notices empties the list: the first call returns the one notice and the second an
  // empty array.
  EXPECT_EQ(ok_null(d.call("take_json5_copy_notices", Json::object(), "mgnt")),
            (Json{{"ok", true}, {"value", {notice}}}));
  EXPECT_EQ(d.call("take_json5_copy_notices", Json::object(), "mgnt")["value"], Json::array());
  // A start from the page finds plain JSON.
  EXPECT_EQ(ok_null(d.call("restart_gateway", Json::object(), "mgnt", 60s)), kOk);
  EXPECT_EQ(d.call("take_json5_copy_notices", Json::object(), "mgnt")["value"], Json::array());
  // Events are counted from the driver's launch, so 1 means that the restart added none.
  EXPECT_EQ(d.events("tolva:json5-copy-kept").size(), 1u);
}

}  // namespace
}  // namespace tolva
