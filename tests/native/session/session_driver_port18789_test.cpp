// The connection and chat end to end through tolva-driver: the fake gateway installed as
// the gateway package and started by start_gateway on the real port. These tests run one at
// a time (CTest resource lock "port18789", and a lock file across build folders).

#include <regex>

#include "driver_client.hpp"
#include "gateway/process_control.hpp"
#include "session_test_util.hpp"

namespace tolva::test {
namespace {

class SessionPort18789 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use by another program";
    fs::create_directories(env_.home() / ".openclaw");
    write_text(env_.home() / ".openclaw" / "openclaw.json",
               Json{{"gateway", {{"auth", {{"token", kToken}}}, {"port", 18789}}}}.dump(2) + "\n");
  }
  void TearDown() override {
    layout_.kill_gateways();
    // The next test (or another program's) finds the port free.
    wait_until([] { return !probe_port(kGatewayPort, 100ms); }, 5s);
  }

  GatewayPortLock port_lock_;
  SessionEnv env_;
  GatewayLayout layout_;
};

Json ok(Json reply) {
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["value"];
}

TEST_F(SessionPort18789, ChatOverTheGatewayStartedByStartGateway) {
  // The real gateway checks the token of its own configuration; so does the fake when the
  // script names it.
  layout_.set_gateway_script(Json{{"token", kToken}});
  DriverClient d({"--no-setup"}, {{"XDG_STATE_HOME", (env_.home() / "state").string()}});

  // Nothing is up yet: requests fail at once, and the page is told about the message.
  auto early = d.call("send_message", {{"text", "too early"}});
  EXPECT_EQ(early["error"], "Gateway WebSocket not connected");
  auto ai_error = d.wait_event("tolva:ai-error", 2s);
  ASSERT_TRUE(ai_error);
  EXPECT_EQ((*ai_error)["payload"]["error"], "发送失败: Gateway WebSocket not connected");

  ok(d.call("start_gateway", Json::object(), "main", 60s));
  auto t0 = Clock::now();
  EXPECT_TRUE(ok(d.call("connect_gateway", Json::object(), "main", 15s)).is_null());
  EXPECT_LT(Clock::now() - t0, 4s);
  EXPECT_EQ(ok(d.call("gateway_ws_status")), true);
  ASSERT_TRUE(d.wait_event("tolva:ws-connected", 1s));
  EXPECT_TRUE(d.wait_event("tolva:hello-ok", 1s));

  // The generic call: null params go out as an empty object, the reply comes back as is.
  auto agents = ok(d.call("gateway_ws_call", {{"method", "agents.list"}, {"params", nullptr}}));
  EXPECT_EQ(agents["defaultId"], "main");
  std::string sent;
  for (auto& l : layout_.gateway_log())
    if (l["kind"] == "in" && l.contains("json") && l["json"]["method"] == "agents.list") sent = l["text"];
  EXPECT_NE(sent.find(R"("method":"agents.list","params":{}})"), std::string::npos) << sent;
  auto bad = d.call("gateway_ws_call", {{"method", "no.such.method"}});
  EXPECT_EQ(bad["error"], "unknown method: no.such.method");

  // One chat turn: announced, sent, and the gateway's run streamed to the pages.
  auto key = ok(d.call("send_message", {{"text", "  hello gateway  "}, {"sessionKey", "desktop-chat"}}));
  ASSERT_TRUE(key.is_string());
  ASSERT_TRUE(d.wait_event("tolva:agent-event", 5s, 2));
  std::vector<std::string> order;
  for (auto& e : d.events()) {
    const std::string name = e["event"];
    if (name == "tolva:user-message" || name == "tolva:chat-event" || name == "tolva:agent-event")
      order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"tolva:user-message", "tolva:user-message", "tolva:agent-event",
                                             "tolva:chat-event", "tolva:chat-event", "tolva:agent-event"}));
  auto chats = d.events("tolva:chat-event");
  EXPECT_EQ(chats.back()["payload"]["runId"], key);
  EXPECT_EQ(chats.back()["payload"]["message"]["content"][0]["text"], "echo: hello gateway");
  auto announced = d.events("tolva:user-message").back()["payload"];
  EXPECT_EQ(announced["text"], "hello gateway");
  EXPECT_EQ(announced["sessionKey"], "desktop-chat");

  // Stopping the gateway ends the session; requests fail until it is back.
  ok(d.call("stop_gateway", Json::object(), "main", 30s));
  ASSERT_TRUE(d.wait_event("tolva:ws-disconnected", 5s));
  EXPECT_EQ(ok(d.call("gateway_ws_status")), false);
  EXPECT_EQ(d.call("list_sessions")["error"], "Gateway WebSocket not connected");

  // Starting it again reconnects at once: the start's event cuts the loop's pause short. Three
  // failed attempts first put the loop in an 8 s pause, so a retry of its own cannot reach the
  // new gateway before the event does.
  const std::size_t disconnected = d.events("tolva:ws-disconnected").size();
  ASSERT_TRUE(d.wait_event("tolva:ws-disconnected", 15s, disconnected + 3));
  const std::size_t connecting_before = d.events("tolva:ws-connecting").size();
  auto starting = Clock::now();
  ok(d.call("start_gateway", Json::object(), "main", 60s));
  auto restarted = Clock::now();
  ASSERT_LT(restarted - starting, 6s) << "the start took too long to show that the pause was cut short";
  ASSERT_TRUE(d.wait_event("tolva:ws-connected", 5s, 2));
  EXPECT_LT(Clock::now() - restarted, 1500ms);
  EXPECT_GT(d.events("tolva:ws-connecting").size(), connecting_before);
  EXPECT_TRUE(ok(d.call("list_sessions")).is_object());

  // The log tells the story, and holds no secret.
  auto log = env_.log_messages();
  EXPECT_NE(std::find(log.begin(), log.end(), "[ws] reconnect triggered, resetting backoff"), log.end());
  EXPECT_EQ(env_.log_text().find(kToken), std::string::npos);
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(SessionPort18789, StatsAndArchivesThroughTheDriver) {
  layout_.set_gateway_script(Json{{"token", kToken}, {"ready", {{"json", {{"ready", true}, {"uptimeMs", 4242}}}}}});
  DriverClient d({"--no-setup"}, {{"XDG_STATE_HOME", (env_.home() / "state").string()}});
  auto none = ok(d.call("get_gateway_stats"));
  EXPECT_EQ(none.dump(), R"({"avg_response_ms":null,"today_requests":0,"uptime_ms":null})");
  // The driver's own line keeps the record's order.
  auto raw = d.raw_lines();
  EXPECT_NE(std::find_if(raw.begin(), raw.end(),
                         [](const std::string& l) {
                           return l.find(R"("value":{"uptime_ms":null,"today_requests":0,"avg_response_ms":null})") !=
                                  std::string::npos;
                         }),
            raw.end());
  ok(d.call("start_gateway", Json::object(), "main", 60s));
  EXPECT_EQ(ok(d.call("get_gateway_stats"))["uptime_ms"], 4242);

  EXPECT_EQ(ok(d.call("load_archived_history", {{"limit", nullptr}})).dump(), R"({"messages":[]})");
  ok(d.call("approvals_decisions_save", {{"records", {{"a1", {{"decision", "deny"}, {"ts", 5}, {"x", 1}}}}}}));
  EXPECT_EQ(ok(d.call("approvals_decisions_load")).dump(), R"({"a1":{"decision":"deny","ts":5}})");
  auto bad = d.call("approvals_decisions_save", {{"records", {{"a1", {{"ts", 5}}}}}});
  EXPECT_EQ(bad["error"], "invalid args `records` for command `approvals_decisions_save`: missing field `decision`");
  EXPECT_EQ(d.call("send_message", {{"text", " \n "}})["error"], "empty message");
  EXPECT_EQ(d.call("abort_chat", {{"sessionKey", "main"}})["error"], "command abort_chat missing required key runId");
}

}  // namespace
}  // namespace tolva::test
