// The client against the fake gateway on loopback: requests, the handshake and how it
// fails, the connect loop's pauses and wake-ups, event forwarding and the log.

#include <regex>
#include <set>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async.hpp"
#include "gateway_layout.hpp"
#include "session_test_util.hpp"
#include "stderr_pipe.hpp"

namespace tolva::test {
namespace {

// Longer than any test runs: a wait of this length that the test gets past was cut short, and
// a request left to a time-out of this length would not come back.
constexpr auto kForever = std::chrono::hours(1);

class LiveClient : public ::testing::Test {
 protected:
  // Starts the fake with `s` and a client for it, then connects.
  void start(const Json& s = script(), bool wait_connected = true) {
    fake_ = std::make_unique<FakeGateway>(s);
    auto o = fast_options(fake_->port());
    if (tweak_) tweak_(o);
    client_ = std::make_unique<WsClient>(o);
    if (!wait_connected) {
      // A session that never comes up would hold connect() for its whole 5 s poll.
      asio::co_spawn(scheduler(), client_->connect(app_.shell(), "0.1.0"), asio::detached);
      return;
    }
    block_on(client_->connect(app_.shell(), "0.1.0"));
    ASSERT_TRUE(client_->is_connected()) << env_.log_text();
  }
  std::function<void(WsClientOptions&)> tweak_;

  Result<Json> request(const std::string& method, Json params = Json::object()) {
    return block_on(client_->request(method, std::move(params)));
  }
  std::size_t pending_count() {
    std::lock_guard lk(client_->state()->pending_mu);
    return client_->state()->pending.size();
  }

  void TearDown() override {
    client_.reset();
    fake_.reset();
  }

  SessionEnv env_;
  EventApp app_;
  std::unique_ptr<FakeGateway> fake_;
  std::unique_ptr<WsClient> client_;
};

TEST_F(LiveClient, RequestsBeforeAnySessionFailAtOnce) {
  auto o = fast_options(free_port());
  o.request_timeout = kForever;
  WsClient idle(o);
  auto r = block_on(idle.request("chat.history", Json::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Gateway WebSocket not connected");
  EXPECT_TRUE(idle.state()->pending.empty());
  EXPECT_FALSE(idle.is_connected());
}

TEST_F(LiveClient, HandshakeFramesAndEventsInOrder) {
  start();
  // The upgrade: dialled on 127.0.0.1, with the product's Host and Origin, in this order.
  Json upgrade;
  for (auto& l : fake_->log())
    if (l["kind"] == "upgrade") upgrade = l;
  ASSERT_FALSE(upgrade.is_null());
  std::vector<std::string> names;
  for (auto& h : upgrade["rawHeaders"]) names.push_back(h[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Origin", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                             "Sec-WebSocket-Key"}));
  const std::string port = std::to_string(fake_->port());
  EXPECT_EQ(upgrade["headers"]["host"], "localhost:" + port);
  EXPECT_EQ(upgrade["headers"]["origin"], "http://localhost:" + port);

  // The connect frame byte for byte, the two UUIDs aside.
  std::string sent;
  for (auto& l : fake_->log())
    if (l["kind"] == "in" && l.contains("json") && l["json"]["method"] == "connect") sent = l["text"];
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_EQ(std::regex_replace(sent, uuid, "U"),
            std::string(R"({"id":"U","method":"connect","params":{"auth":{"token":")") + kToken +
                R"("},"caps":["tool-events"],"client":{"displayName":"Tolva Desktop","id":"openclaw-control-ui",)"
                R"("instanceId":"U","mode":"webchat","platform":"linux","version":"0.1.0"},"maxProtocol":3,)"
                R"("minProtocol":3,"role":"operator","scopes":["operator.admin","operator.read","operator.write",)"
                R"("operator.approvals"]},"type":"req"})");
  auto ids = Json::parse(sent);
  EXPECT_NE(ids["id"], ids["params"]["client"]["instanceId"]);

  EXPECT_EQ(app_.names(), (std::vector<std::string>{"tolva:ws-connecting", "tolva:hello-ok", "tolva:ws-connected"}));
  EXPECT_EQ(app_.events("tolva:hello-ok")[0].payload["type"], "hello-ok");

  // The log: the hello-ok payload without its credentials, and no outgoing frame at all.
  auto log = env_.log_messages();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "[ws] connecting to gateway...");
  EXPECT_TRUE(log[1].starts_with("[ws] hello-ok payload: {")) << log[1];
  const std::string text = env_.log_text();
  EXPECT_EQ(text.find("fake-device-token"), std::string::npos) << text;
  EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  EXPECT_NE(text.find("\"auth\":\"[redacted]\""), std::string::npos) << text;
}

TEST_F(LiveClient, ResponsesMatchedByIdAndTurnedIntoResults) {
  start(script({{"methods",
                 {{"slow", {{"delayMs", 400}, {"response", {{"ok", true}, {"payload", "slow"}}}}},
                  {"fast", {{"response", {{"ok", true}, {"payload", "fast"}}}}},
                  {"bare", {{"response", {{"ok", true}}}}},
                  {"refused", {{"response", {{"ok", false}, {"error", {{"message", "no such session"}}}}}}},
                  {"numeric", {{"response", {{"ok", false}, {"error", {{"message", 5}}}}}}},
                  {"no_ok", {{"response", {{"payload", 1}}}}}}}}));

  // Two in flight, answered in the opposite order.
  auto both = block_on([&]() -> Task<std::pair<Result<Json>, Result<Json>>> {
    using namespace asio::experimental::awaitable_operators;
    auto [a, b] = co_await (client_->request("slow", Json::object()) && client_->request("fast", Json::object()));
    co_return std::pair{std::move(a), std::move(b)};
  }());
  ASSERT_TRUE(both.first && both.second);
  EXPECT_EQ(*both.first, "slow");
  EXPECT_EQ(*both.second, "fast");
  auto order = fake_->log();
  std::vector<std::string> answered;
  for (auto& l : order)
    if (l["kind"] == "out" && l["text"].get<std::string>().find("\"res\"") != std::string::npos)
      answered.push_back(Json::parse(l["text"].get<std::string>())["payload"].dump());
  ASSERT_GE(answered.size(), 3u);
  EXPECT_EQ(answered[1], "\"fast\"");  // [0] is hello-ok
  EXPECT_EQ(answered[2], "\"slow\"");

  struct Case {
    const char* method;
    bool ok;
    Json value;
    const char* error;
  };
  const Case cases[] = {
      {"bare", true, Json(nullptr), ""},
      {"refused", false, {}, "no such session"},
      {"numeric", false, {}, "request failed"},
      {"no_ok", false, {}, "request failed"},
      {"nonexistent.method", false, {}, "unknown method: nonexistent.method"},
  };
  for (const auto& c : cases) {
    auto r = request(c.method);
    ASSERT_EQ(r.ok(), c.ok) << c.method;
    if (c.ok)
      EXPECT_EQ(*r, c.value) << c.method;
    else
      EXPECT_EQ(r.error(), c.error) << c.method;
  }
  EXPECT_EQ(pending_count(), 0u);

  // Every request went out as one frame with its own id.
  auto frames = fake_->received();
  std::set<std::string> ids;
  for (auto& f : frames) ids.insert(f["id"].get<std::string>());
  EXPECT_EQ(ids.size(), frames.size());
}

TEST_F(LiveClient, SilentGatewayTimesOutAndForgetsTheRequest) {
  start(script({{"methods", {{"never", {{"noReply", true}}}}}}));
  auto t0 = Clock::now();
  auto r = request("never");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "request timeout (2s)");
  EXPECT_GE(took, 1900ms);
  EXPECT_EQ(pending_count(), 0u);
  // A late answer for an id nobody waits on is ignored, and the session carries on.
  auto frame = fake_->wait_for_request("never");
  fake_->push(Json::array({{{"send", Json{{"type", "res"}, {"id", frame["id"]}, {"ok", true}}.dump()}}}));
  EXPECT_TRUE(request("chat.history", Json{{"sessionKey", "main"}}));
}

TEST_F(LiveClient, SessionEndFailsWaitingRequestsAtOnce) {
  // A request left to its time-out would not come back.
  tweak_ = [](WsClientOptions& o) { o.request_timeout = kForever; };
  start(script(
      {{"methods", {{"hang", {{"noReply", true}}}, {"closer", {{"after", {{{"delayMs", 100}, {"close", 1000}}}}}}}}}));
  auto waiting = asio::co_spawn(scheduler(), as_optional(client_->request("hang", Json::object())), asio::use_future);
  ASSERT_FALSE(fake_->wait_for_request("hang").is_null());
  (void)request("closer");
  auto r = *waiting.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "WebSocket disconnected");
  EXPECT_EQ(pending_count(), 0u);

  ASSERT_TRUE(app_.wait("tolva:ws-disconnected"));
  EXPECT_TRUE(env_.wait_log("[ws] connection closed normally"));
  // After the 100 ms pause of a normal end the loop is back.
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 2, 30s));
  auto gap = app_.events("tolva:ws-connecting")[1].at - app_.events("tolva:ws-disconnected")[0].at;
  EXPECT_GE(gap, 90ms);
  // The new session serves requests as the old one did.
  EXPECT_TRUE(request("chat.history", Json{{"sessionKey", "main"}}));
}

TEST_F(LiveClient, ForwardsEventsByTheTable) {
  start();
  app_.clear();
  std::string big(10000, 'z');
  Json actions = Json::array({
      {{"event", "tick"}, {"payload", {{"ts", 1}}}},
      {{"event", "presence"}},
      {{"event", "agent"}, {"payload", {{"runId", "r"}, {"seq", 1}}}},
      {{"event", "chat"}, {"payload", {{"state", "delta"}, {"text", big}}}},
      {{"event", "cron"}},
      {{"event", "session.message"}, {"payload", {{"b", 2}, {"a", 1}}}},
      {{"event", "sessions.changed"}, {"payload", Json::array()}},
      {{"event", "exec.approval.requested"}, {"payload", {{"id", "ap1"}}}},
      {{"event", "plugin.approval.resolved"}, {"payload", {{"id", "ap2"}}}},
      {{"event", "node.pair.requested"}, {"payload", {{"z", 1}}}},
      {{"noEvent", true}, {"payload", 3}},
      {{"send", "this is not json"}},
      {{"send", R"({"type":"mystery","event":"agent"})"}},
      {{"event", "heartbeat"}},
      {{"event", "agent"}, {"payload", "last"}},
  });
  ASSERT_EQ(fake_->push(actions), 1);
  ASSERT_TRUE(app_.wait("tolva:agent-event", 2));
  EXPECT_EQ(app_.raw(), (std::vector<std::string>{
                            R"(tolva:agent-event {"runId":"r","seq":1})",
                            R"(tolva:chat-event {"state":"delta","text":")" + big + R"("})",
                            R"(tolva:cron-event null)",
                            R"(tolva:session-message {"a":1,"b":2})",
                            R"(tolva:sessions-changed [])",
                            R"(tolva:approval-requested {"kind":"exec","payload":{"id":"ap1"}})",
                            R"(tolva:approval-resolved {"kind":"plugin","payload":{"id":"ap2"}})",
                            R"(tolva:gateway-event {"event":"node.pair.requested","payload":{"z":1}})",
                            R"(tolva:gateway-event {"event":"unknown","payload":3})",
                            R"(tolva:agent-event "last")",
                        }));
  EXPECT_TRUE(client_->is_connected());
}

TEST_F(LiveClient, ABurstReachesThePagesInOrderAndNothingIsHeldBackAfterIt) {
  start();
  // What the backend was given to hold, and what it was told to send on; shared, since
  // the session's last flush comes when the client goes, after this test's body.
  struct Pages {
    std::mutex mu;
    std::vector<Json> held, sent;
    int flushes = 0;
  };
  auto pages = std::make_shared<Pages>();
  app_.shell().set_page_batching(
      [pages](const std::string& name, const OrderedJson& payload, std::string_view text) {
        std::lock_guard lk(pages->mu);
        if (name != "tolva:agent-event") return;
        // The text handed along is the payload's own.
        EXPECT_TRUE(text.empty() || text == payload.dump()) << text;
        pages->held.push_back(Json::parse(payload.dump()));
      },
      [pages] {
        std::lock_guard lk(pages->mu);
        ++pages->flushes;
        for (auto& p : pages->held) pages->sent.push_back(std::move(p));
        pages->held.clear();
      });
  constexpr int kFrames = 3000;
  Json actions = Json::array();
  for (int i = 1; i <= kFrames; ++i)
    actions.push_back({{"event", "agent"}, {"payload", {{"seq", i}, {"stream", "assistant"}}}});
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(fake_->push(actions), 1);
  auto until = Clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard lk(pages->mu);
      if (pages->sent.size() >= static_cast<std::size_t>(kFrames) || Clock::now() > until) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  {
    std::lock_guard lk(pages->mu);
    ASSERT_EQ(pages->sent.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(pages->sent[i]["seq"], i + 1) << i;
    EXPECT_TRUE(pages->held.empty());
    // Held and sent on together, not one by one.
    EXPECT_LT(pages->flushes, kFrames);
  }
  // Every frame's trace was out by the time its events were.
  std::size_t traces = 0, pos = 0;
  while ((pos = err.find("[ws] event: agent | {\"seq\":", pos)) != std::string::npos) {
    ++traces;
    ++pos;
  }
  EXPECT_EQ(traces, static_cast<std::size_t>(kFrames));
  EXPECT_NE(err.find("\"seq\":" + std::to_string(kFrames) + ","), std::string::npos);
  app_.shell().set_page_batching({}, {});
}

TEST_F(LiveClient, HelloPayloadCutInTheLog) {
  // {"pad":"ppp…中"}: the 3-byte character takes bytes 998 to 1000, so a cut at 1000 bytes
  // would split it.
  Json payload = {{"pad", std::string(990, 'p') + "\xe4\xb8\xad"}};
  const std::string text = compact(payload);
  ASSERT_EQ(text.size(), 1003u);
  ASSERT_EQ(text.substr(998, 3), "\xe4\xb8\xad");
  start(script({{"hello", {{"ok", true}, {"payload", payload}}}}));
  std::string line;
  for (auto& m : env_.log_messages())
    if (m.starts_with("[ws] hello-ok payload: ")) line = m;
  EXPECT_EQ(line, "[ws] hello-ok payload: " + text.substr(0, 998) + "...");
}

struct HandshakeCase {
  const char* name;
  Json script;
  const char* error;  // the session's error text (a prefix where it ends in ": ")
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeFailure : public LiveClient, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeFailure, EndsTheSessionWithItsText) {
  const auto& c = GetParam();
  auto t0 = Clock::now();
  start(script(c.script), false);
  EXPECT_FALSE(client_->is_connected());
  const std::string want = std::string("[ws] connection error: ") + c.error;
  std::string got;
  auto until = Clock::now() + 10s;
  while (got.empty() && Clock::now() < until) {
    for (auto& m : env_.log_messages())
      if (m.starts_with("[ws] connection error: ")) {
        got = m;
        break;
      }
    std::this_thread::sleep_for(10ms);
  }
  if (want.ends_with(": "))
    EXPECT_TRUE(got.starts_with(want)) << got;
  else
    EXPECT_EQ(got, want);
  EXPECT_TRUE(app_.wait("tolva:ws-disconnected"));
  EXPECT_TRUE(app_.events("tolva:ws-connected").empty());
  EXPECT_TRUE(app_.events("tolva:hello-ok").empty());
  (void)t0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandshakeFailure,
    ::testing::Values(
        HandshakeCase{"NoChallenge", {{"challenge", false}}, "connect challenge timeout"},
        HandshakeCase{"ChallengeWithoutNonce", {{"challenge", {{"ts", 1}}}}, "connect challenge timeout"},
        HandshakeCase{"CloseBeforeChallenge", {{"preChallenge", {{{"close", 1000}}}}}, "stream ended before challenge"},
        HandshakeCase{"RejectedWithMessage",
                      {{"hello", {{"ok", false}, {"error", {{"code", "X"}, {"message", "pairing required"}}}}}},
                      "gateway rejected connect: pairing required"},
        HandshakeCase{"RejectedWithoutMessage",
                      {{"hello", {{"ok", false}}}},
                      "gateway rejected connect: connect rejected"},
        HandshakeCase{"WrongToken",
                      {{"token", "other"}},
                      "gateway rejected connect: unauthorized: gateway token mismatch"},
        HandshakeCase{"SilentHello", {{"hello", "silent"}}, "connect handshake timeout"},
        HandshakeCase{"UnparsableWhileAwaitingHello",
                      {{"helloBefore", {{{"send", "{oops"}}}}},
                      "parse handshake frame: "},
        HandshakeCase{"CloseDuringHandshake", {{"helloBefore", {{{"close", 1000}}}}}, "stream ended during handshake"},
        HandshakeCase{"StalledUpgrade", {{"upgrade", {{"delayMs", 2147483647}}}}, "connect failed: "},
        HandshakeCase{"RefusedUpgrade", {{"upgrade", {{"status", 403}}}}, "connect failed: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveClient, OtherFramesDuringTheHandshakeAreSkipped) {
  start(script(
      {{"preChallenge", {{{"event", "tick"}}, {{"send", "not json"}}, {{"binary", "AAEC"}}, {{"ping", "x"}}}},
       {"helloBefore",
        {{{"event", "agent"}, {"payload", 1}}, {{"send", R"({"type":"res","id":"someone-else","ok":false})"}}}}}));
  EXPECT_TRUE(app_.events("tolva:agent-event").empty());
}

TEST_F(LiveClient, ForeignListenerGetsNoToken) {
  fake_ = std::make_unique<FakeGateway>(script());
  auto o = fast_options(fake_->port());
  o.listener_is_ours = [](std::uint16_t) { return false; };
  client_ = std::make_unique<WsClient>(o);
  asio::co_spawn(scheduler(), client_->connect(app_.shell(), "0.1.0"), asio::detached);
  ASSERT_TRUE(env_.wait_log("[ws] connection error: connect failed: the listener on 127.0.0.1:" +
                            std::to_string(fake_->port()) + " does not belong to the current user"));
  EXPECT_FALSE(client_->is_connected());
  EXPECT_TRUE(fake_->received("connect").empty());
}

TEST_F(LiveClient, MissingTokenWaitsAndAGatewayStartWakesIt) {
  fake_ = std::make_unique<FakeGateway>(script());
  auto o = fast_options(fake_->port());
  auto have = std::make_shared<std::atomic<bool>>(false);
  o.token_source = [have]() -> std::optional<std::string> {
    if (!*have) return std::nullopt;
    return std::string(kToken);
  };
  client_ = std::make_unique<WsClient>(o);
  asio::co_spawn(scheduler(), client_->connect(app_.shell(), "0.1.0"), asio::detached);
  ASSERT_TRUE(env_.wait_log("[ws] no gateway token found, retrying in 5s..."));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app_.events("tolva:ws-connecting").empty());
  *have = true;
  (void)app_.shell().emit("tolva:gateway-started", nullptr);
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 1, 60s));
  // Woken, not at the end of the 5 s wait: that one logs no trigger.
  auto log = env_.log_messages();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "[ws] no gateway token found, retrying in 5s...");
  EXPECT_EQ(log[1], "[ws] reconnect triggered");
  EXPECT_EQ(log[2], "[ws] connecting to gateway...");
}

// The pauses between failed attempts grow, and a session's normal end starts them over.
TEST_F(LiveClient, BackoffGrowsAndANormalEndResetsIt) {
  const int port = free_port();
  auto o = fast_options(port);
  o.request_timeout = kForever;
  client_ = std::make_unique<WsClient>(o);
  block_on(client_->connect(app_.shell(), "0.1.0"));  // polls about 5 s: attempts at 0, .1, .3, .7, 1.5, 2.3, 3.1 ...
  ASSERT_TRUE(app_.wait("tolva:ws-connecting", 6, 30s));
  auto at = app_.events("tolva:ws-connecting");
  std::vector<double> gaps;
  for (std::size_t i = 1; i < 6; ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(at[i].at - at[i - 1].at).count());
  // A timer never fires early, so each gap is at least its pause; how much longer it is
  // is the machine's load, so there is no upper bound (the pauses' arithmetic has its own
  // test in ws_frames_test).
  const double want[] = {100, 200, 400, 800, 800};
  for (std::size_t i = 0; i < gaps.size(); ++i) EXPECT_GE(gaps[i], want[i] - 5) << i;
  auto log = env_.log_messages();
  EXPECT_EQ(log[0], "[ws] connecting to gateway...");
  EXPECT_TRUE(log[1].starts_with("[ws] connection error: connect failed: ")) << log[1];

  // Between sessions a request fails at once and leaves nothing behind.
  auto between = request("chat.history", Json::object());
  ASSERT_FALSE(between);
  EXPECT_EQ(between.error(), "Gateway WebSocket not connected");
  EXPECT_EQ(pending_count(), 0u);

  // The gateway comes up: the next attempt gets through.
  FakeGateway gw(script(), port);
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 1, 30s));

  // Stopping it: the session ends, the loop waits 100 ms (normal end) and tries again.
  app_.clear();
  gw.stop();
  ASSERT_TRUE(app_.wait("tolva:ws-disconnected"));
  EXPECT_TRUE(app_.wait("tolva:ws-connecting", 1, 30s));
  client_.reset();
}

// A gateway start ends the pause at once, and the pause after it is the short one. The
// pauses are longer than any test runs, so that the start cannot land in an attempt and each
// attempt seen after it is its doing.
TEST_F(LiveClient, GatewayStartCutsThePauseShortAndResetsTheBackoff) {
  const int port = free_port();
  auto o = fast_options(port);
  o.initial_backoff = kForever;
  o.max_backoff = kForever;
  o.backoff_after_start = 200ms;
  client_ = std::make_unique<WsClient>(o);
  asio::co_spawn(scheduler(), client_->connect(app_.shell(), "0.1.0"), asio::detached);
  // The first attempt fails; the loop is in its long pause.
  ASSERT_TRUE(app_.wait("tolva:ws-connecting", 1, 30s));
  auto failed = [&] {
    for (auto& m : env_.log_messages())
      if (m.starts_with("[ws] connection error: connect failed: ")) return true;
    return false;
  };
  while (!failed()) std::this_thread::sleep_for(10ms);

  (void)app_.shell().emit("tolva:gateway-started", nullptr);
  EXPECT_TRUE(env_.wait_log("[ws] reconnect triggered, resetting backoff", 30s)) << env_.log_text();
  // The attempt it made fails too (nothing listens yet); the pause after it is the short one,
  // and the next is twice that: both attempts come, in the order of the growing pauses.
  ASSERT_TRUE(app_.wait("tolva:ws-connecting", 4, 30s)) << env_.log_text();
  auto at = app_.events("tolva:ws-connecting");
  EXPECT_GE(at[2].at - at[1].at, 195ms);
  EXPECT_GE(at[3].at - at[2].at, 395ms);

  // With the gateway up, a start signal brings the session at once; whether it lands in a
  // pause or in an attempt, the client ends up connected.
  FakeGateway gw(script(), port);
  (void)app_.shell().emit("tolva:gateway-started", nullptr);
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 1, 30s)) << env_.log_text();
  client_.reset();
}

TEST_F(LiveClient, SignalDuringSessionIsKeptForTheNextWait) {
  // Without the stored signal the pause after the normal end would outlast the test.
  tweak_ = [](WsClientOptions& o) { o.initial_backoff = kForever; };
  start();
  (void)app_.shell().emit("tolva:gateway-started", nullptr);
  app_.clear();
  fake_->close_all();
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 1, 30s)) << env_.log_text();
  EXPECT_TRUE(env_.wait_log("[ws] reconnect triggered, resetting backoff"));
}

TEST_F(LiveClient, ConnectWithASessionUpReturnsAtOnceAndKeepsOneListener) {
  // A connect that waited even one poll before looking would not come back.
  tweak_ = [](WsClientOptions& o) { o.connect_poll_interval = kForever; };
  start(script(), false);
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 1, 30s)) << env_.log_text();
  block_on(client_->connect(app_.shell(), "0.1.0"));
  // The pages connect on every mount: still one wake-up listener.
  for (int i = 0; i < 3; ++i) block_on(client_->connect(app_.shell(), "0.1.0"));
  EXPECT_EQ(app_.shell().listener_count("tolva:gateway-started"), 1u);
  EXPECT_TRUE(client_->state()->loop_started);
  // One loop: still a single upgrade at the fake.
  int upgrades = 0;
  for (auto& l : fake_->log()) upgrades += l["kind"] == "upgrade";
  EXPECT_EQ(upgrades, 1);
}

TEST_F(LiveClient, AGatewayThatStopsAnsweringEndsTheSessionAtTheIdleLimit) {
  tweak_ = [](WsClientOptions& o) { o.idle_timeout = 2000ms; };
  start();
  // A quiet but live gateway answers the keep-alive pings: the session stays. A ping goes
  // out after half the limit of quiet, and an unanswered one ends the session at the next,
  // so three answered pings have outlived the limit.
  auto pings = [&] {
    int n = 0;
    for (auto& l : fake_->log()) n += l["kind"] == "in" && l["opcode"] == "ping";
    return n;
  };
  ASSERT_TRUE(test::wait_until([&] { return pings() >= 3; }, 60s));
  EXPECT_TRUE(client_->is_connected());
  EXPECT_TRUE(app_.events("tolva:ws-disconnected").empty());

  // It hangs, the connection staying open: the session ends and the loop comes back.
  fake_->push(Json::array({{{"silent", true}}}));
  ASSERT_TRUE(app_.wait("tolva:ws-disconnected", 1, 60s));
  EXPECT_FALSE(client_->is_connected());
  ASSERT_TRUE(app_.wait("tolva:ws-connected", 2, 60s));
}

TEST_F(LiveClient, AFrameNestedTooDeepIsDroppedAndTheSessionGoesOn) {
  start(script({{"methods", {{"echo", {{"response", {{"ok", true}, {"payload", "alive"}}}}}}}}));
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  fake_->push(Json::array({{{"send", deep}}, {{"send", R"({"type":"event","event":"x","payload":)" + deep + "}"}}}));
  EXPECT_TRUE(env_.wait_log("[ws] dropped a malformed frame: recursion limit exceeded"));
  EXPECT_TRUE(client_->is_connected());
  auto r = request("echo");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "alive");
}

// The gateway splits an emoji across two events of a streamed reply, and keeps such a half in
// a history: JSON allows an escaped half alone, so it reads as U+FFFD. A response that still
// cannot be read fails its request at once instead of leaving it to its time-out.
TEST_F(LiveClient, SurrogateHalvesReadAsReplacementAndAnUnreadableResponseFailsAtOnce) {
  // Long enough that a request left waiting shows as the time-out text, not as a slow pass.
  tweak_ = [](WsClientOptions& o) { o.request_timeout = 60s; };
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto raw = [](const std::string& rest) { return Json{{"raw", R"({"type":"res","id":"{{id}}",)" + rest + "}"}}; };
  start(script({{"methods",
                 {{"history", raw(R"("ok":true,"payload":{"messages":[{"role":"user","text":"half \ud83d"}]})")},
                  {"deep", raw(R"("ok":true,"payload":)" + deep)},
                  {"typed", raw(R"("ok":"yes")")},
                  {"echo", {{"response", {{"ok", true}, {"payload", "alive"}}}}}}}}));
  app_.clear();
  ASSERT_EQ(fake_->push(Json::array({
                {{"send", R"({"type":"event","event":"agent","seq":1,"payload":{"data":{"delta":"\ud83d"}}})"}},
                {{"send", R"({"type":"event","event":"agent","seq":2,"payload":{"data":{"delta":"\ude00 ok"}}})"}},
            })),
            1);
  ASSERT_TRUE(app_.wait("tolva:agent-event", 2));
  const std::string r = "\xEF\xBF\xBD";
  auto events = app_.events("tolva:agent-event");
  EXPECT_EQ(events[0].payload, Json({{"data", {{"delta", r}}}}));
  EXPECT_EQ(events[1].payload, Json({{"data", {{"delta", r + " ok"}}}}));

  auto history = request("history");
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ((*history)["messages"][0]["text"], "half " + r);

  struct Case {
    const char* method;
    const char* error;
  };
  for (const Case& c : {Case{"deep", "unreadable response: recursion limit exceeded"},
                        Case{"typed", "unreadable response: invalid type: string \"yes\", expected a boolean"}}) {
    auto failed = request(c.method);
    ASSERT_FALSE(failed) << c.method;
    EXPECT_EQ(failed.error(), c.error);
  }
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(env_.wait_log("[ws] dropped a malformed frame: recursion limit exceeded"));
  auto alive = request("echo");
  ASSERT_TRUE(alive) << alive.error();
  EXPECT_EQ(*alive, "alive");
}

TEST_F(LiveClient, TheTokenNeverReachesTheLogEvenAsAKeyOrInTheGatewaysOwnError) {
  const std::string echoed = std::string("invalid token ") + kToken;
  start(script({{"hello", {{"ok", false}, {"error", {{"message", echoed}}}}}}), false);
  EXPECT_TRUE(env_.wait_log("[ws] connection error: gateway rejected connect: invalid token [redacted]"));
  client_.reset();
  fake_.reset();
  start(script({{"hello", {{"ok", true}, {"payload", {{kToken, {{"seen", kToken}}}, {"plain", 1}}}}}}));
  bool hello_logged = false;
  for (auto& m : env_.log_messages()) hello_logged = hello_logged || m.starts_with("[ws] hello-ok payload: ");
  EXPECT_TRUE(hello_logged);
  EXPECT_EQ(env_.log_text().find(kToken), std::string::npos) << env_.log_text();

  // An event's trace: members named after credentials, in any case, and the token itself.
  app_.clear();
  StderrPipe trace;
  Json actions = Json::array({
      {{"event", "agent"}, {"payload", {{"Api_Key", "k-1"}, {"nested", {{"PassWord", "p-2"}}}, {"n", 1}}}},
      {{"event", "agent"}, {"payload", {{"note", std::string("echo ") + kToken}, {"n", 2}}}},
      {{"event", "agent"}, {"payload", {{"author", "plain"}, {"n", 3}}}},
  });
  ASSERT_EQ(fake_->push(actions), 1);
  ASSERT_TRUE(app_.wait("tolva:agent-event", 3));
  // The pages hear an event before its burst's held trace lines go out.
  const std::string err = trace.text_through(R"("author":"plain")");
  EXPECT_EQ(err.find("k-1"), std::string::npos) << err;
  EXPECT_EQ(err.find("p-2"), std::string::npos) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  EXPECT_NE(err.find(R"("Api_Key":"[redacted]")"), std::string::npos) << err;
  EXPECT_NE(err.find(R"("note":"echo [redacted]")"), std::string::npos) << err;
  EXPECT_NE(err.find(R"({"author":"plain","n":3})"), std::string::npos) << err;
  // The pages get the payload as it came.
  EXPECT_EQ(app_.events("tolva:agent-event")[0].payload["Api_Key"], "k-1");
}

}  // namespace
}  // namespace tolva::test
