// Chat and session commands against the fake gateway: what goes out, what the pages are
// told, and in which order.

#include <regex>

#include "core/async.hpp"
#include "session/chat.hpp"
#include "session_test_util.hpp"

namespace tolva::test {
namespace {

class Chat : public ::testing::Test {
 protected:
  // The fake must be running before the client is built, since its port goes into the options.
  // Connecting publishes events of its own; clearing them lets tests compare complete event lists
  // from here on.
  void start(const Json& s = script()) {
    fake_ = std::make_unique<FakeGateway>(s);
    client_ = std::make_unique<WsClient>(fast_options(fake_->port()));
    block_on(client_->connect(app_.shell(), "0.1.0"));
    ASSERT_TRUE(client_->is_connected());
    app_.clear();
  }
  Result<std::string> send(std::string text, std::optional<std::string> key = std::nullopt) {
    return block_on(send_message_via(*client_, app_.shell(), std::move(text), std::move(key)));
  }
  // The text of the last frame the fake received for `method`.
  std::string last_frame_text(const std::string& method) {
    // Later matches overwrite earlier ones, and the text stays empty if the method was never
    // received. The raw text is returned because parsing would lose the order of the keys.
    std::string text;
    for (auto& l : fake_->log())
      if (l["kind"] == "in" && l.contains("json") && l["json"]["method"] == method) text = l["text"];
    return text;
  }

  // Members are destroyed in reverse order, so the client goes before the fake gateway it talks to
  // and the app whose shell it was given.
  SessionEnv env_;
  EventApp app_;
  std::unique_ptr<FakeGateway> fake_;
  std::unique_ptr<WsClient> client_;
};

// Takes the digits after the last underscore: "m_1700000000000_7" gives 7.
std::uint64_t counter_of(const std::string& id) { return std::stoull(id.substr(id.rfind('_') + 1)); }

TEST_F(Chat, SendTrimsAnnouncesSendsAndStreamsTheReply) {
  start();
  auto before = now_millis();
  auto key = send("  \n hello \t");
  ASSERT_TRUE(key) << key.error();
  // The second agent event is the last of the five expected below, so once it arrives the recorded
  // list is complete.
  ASSERT_TRUE(app_.wait("tolva:agent-event", 2));

  // Announced first, trimmed, keys in declared order.
  auto raw = app_.raw();
  ASSERT_FALSE(raw.empty());
  // Matched against the raw line, because the parsed payload would not show the declared key
  // order. The groups are the id's time, its counter and ts.
  static const std::regex announce(
      R"re(^tolva:user-message \{"id":"m_(\d+)_(\d+)","text":"hello","ts":(\d+),"sessionKey":"main"\}$)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(raw[0], m, announce)) << raw[0];
  // With the next check this pins the order of the clock readings: the call's start, then the id's
  // time, then ts, where equal values are allowed.
  EXPECT_GE(std::stoull(m[1]), before);
  EXPECT_GE(std::stoull(m[3]), std::stoull(m[1]));

  // The request, parameters sorted; the result is its idempotency key.
  auto sent = Json::parse(last_frame_text("chat.send"));
  // Both sides are dumped from sorted Json, so this compares the values only. The search in the
  // raw frame below shows that idempotencyKey really went out first.
  EXPECT_EQ(sent["params"].dump(),
            Json({{"idempotencyKey", *key}, {"message", "hello"}, {"sessionKey", "main"}}).dump());
  EXPECT_NE(last_frame_text("chat.send").find(R"("params":{"idempotencyKey":")"), std::string::npos);
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(*key, uuid)) << *key;

  // Then the gateway's run, as the pages see it.
  EXPECT_EQ(app_.names(), (std::vector<std::string>{"tolva:user-message", "tolva:agent-event", "tolva:chat-event",
                                                    "tolva:chat-event", "tolva:agent-event"}));
  auto chats = app_.events("tolva:chat-event");
  EXPECT_EQ(chats[1].payload["state"], "final");
  // The run carries the key that send() returned, which ties a streamed reply to its message.
  EXPECT_EQ(chats[1].payload["runId"], *key);
  EXPECT_EQ(chats[1].payload["message"]["content"][0]["text"], "echo: hello");
}

TEST_F(Chat, SessionKeysAndMessageNumbers) {
  start();
  struct Case {
    std::optional<std::string> given;
    std::string used;
  };
  // Only a missing key becomes "main"; an empty string is a given key and goes out unchanged.
  const Case cases[] = {{std::nullopt, "main"}, {"desktop-chat", "desktop-chat"}, {"", ""}};
  std::vector<std::uint64_t> numbers;
  for (const auto& c : cases) {
    app_.clear();
    auto r = send("hi", c.given);
    ASSERT_TRUE(r) << r.error();
    auto announced = app_.events("tolva:user-message");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].payload["sessionKey"], c.used);
    EXPECT_EQ(Json::parse(last_frame_text("chat.send"))["params"]["sessionKey"], c.used);
    numbers.push_back(counter_of(announced[0].payload["id"]));

    // A blank message in between takes no number and tells nobody.
    app_.clear();
    // U+3000 is the ideographic space, so trimming has to know Unicode blanks and not just the
    // ASCII ones.
    auto blank = send(" \t\u3000\n ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "empty message");
    EXPECT_TRUE(app_.events("tolva:user-message").empty());
    EXPECT_TRUE(app_.events("tolva:ai-error").empty());
  }
  // Only the differences are checked, so the test does not depend on where the counter starts. Had
  // the blank message taken a number, the step would be 2.
  EXPECT_EQ(numbers[1], numbers[0] + 1);
  EXPECT_EQ(numbers[2], numbers[1] + 1);
  EXPECT_EQ(fake_->received("chat.send").size(), 3u);
}

TEST_F(Chat, FailedSendIsReportedTwice) {
  // No session at all.
  WsClient idle(fast_options(free_port()));
  // Calls the command directly because send() uses client_, which does not exist until start()
  // runs.
  auto r = block_on(send_message_via(idle, app_.shell(), "hello", std::string("desktop-chat")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Gateway WebSocket not connected");
  auto raw = app_.raw();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_TRUE(raw[0].starts_with("tolva:user-message ")) << raw[0];
  auto id = app_.events("tolva:user-message")[0].payload["id"].get<std::string>();
  // The error event repeats the id of the announced message, so the two can be matched. The page's
  // text has the "发送失败: " prefix, while the caller gets the bare error.
  EXPECT_EQ(raw[1], "tolva:ai-error {\"id\":\"" + id +
                        "\",\"error\":\"发送失败: Gateway WebSocket not connected\",\"sessionKey\":\"desktop-chat\"}");

  // The gateway's own refusal.
  start(script({{"methods",
                 {{"chat.send", {{"response", {{"ok", false}, {"error", {{"message", "model not configured"}}}}}}}}}}));
  auto refused = send("again");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "model not configured");
  auto err = app_.events("tolva:ai-error");
  // start() cleared the events of the first failure, so the one counted here belongs to the
  // refusal.
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].payload["error"], "发送失败: model not configured");
}

TEST_F(Chat, SessionCommandsSendTheirParametersAndPassRepliesThrough) {
  start(script({{"methods",
                 {{"chat.history", {{"response", {{"ok", true}, {"payload", {{"z", 1}, {"a", Json::array({1})}}}}}}},
                  {"sessions.list", {{"response", {{"ok", true}}}}}}}}));
  struct Case {
    // Held as a function so that each request is created only when its turn in the loop comes, one
    // after the other.
    std::function<Task<Result<Json>>()> run;
    const char* method;
    const char* params;
  };
  // A missing history limit becomes 50 but an explicit 0 is sent as 0, and the reset key " x "
  // keeps its spaces.
  const Case cases[] = {
      {[&] { return abort_chat_via(*client_, "desktop-chat", "run-1"); }, "chat.abort",
       R"({"runId":"run-1","sessionKey":"desktop-chat"})"},
      {[&] { return load_chat_history_via(*client_, "main", std::nullopt); }, "chat.history",
       R"({"limit":50,"sessionKey":"main"})"},
      {[&] { return load_chat_history_via(*client_, "main", 0u); }, "chat.history",
       R"({"limit":0,"sessionKey":"main"})"},
      {[&] { return list_sessions_via(*client_); }, "sessions.list",
       R"({"includeDerivedTitles":true,"includeLastMessage":true,"limit":100})"},
      {[&] { return reset_session_via(*client_, " x "); }, "sessions.reset", R"({"key":" x ","reason":"reset"})"},
      {[&] { return list_agents_via(*client_); }, "agents.list", R"({})"},
  };
  for (const auto& c : cases) {
    auto r = block_on(c.run());
    ASSERT_TRUE(r) << c.method << ": " << r.error();
    auto frame = last_frame_text(c.method);
    auto pos = frame.find("\"params\":");
    ASSERT_NE(pos, std::string::npos) << c.method;
    // The label "params": is 9 characters long, and the tenth one taken off is the frame's closing
    // brace, so params must be the frame's last key. For {"params":{}} pos is 1 and the size 13,
    // which leaves 2 characters: {}.
    EXPECT_EQ(frame.substr(pos + 9, frame.size() - pos - 10), c.params) << c.method;
    if (std::string(c.method) == "chat.history") {
      EXPECT_EQ(r->dump(), R"({"a":[1],"z":1})");
    }
    if (std::string(c.method) == "sessions.list") {
      // The scripted reply is ok but has no payload, which comes back as null and not as an error.
      EXPECT_TRUE(r->is_null());
    }
  }
  EXPECT_TRUE(app_.events().empty());  // only send_message talks to the pages

  // Without a session they fail with the request's own text.
  client_.reset();
  WsClient idle(fast_options(free_port()));
  auto r = block_on(list_agents_via(idle));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Gateway WebSocket not connected");
}

// A history that holds half of an emoji (a client sent one; the gateway keeps it and writes
// it back as the escape "\ud83d" alone) loads like any other, the half as U+FFFD.
TEST_F(Chat, AHistoryHoldingASurrogateHalfLoads) {
  // In a raw literal the escape stays as six plain characters, so the lone half reaches the client
  // just as a gateway would write it.
  const std::string message =
      R"({"role":"user","content":[{"type":"text","text":"cut \ud83d"}],"timestamp":1700000000000})";
  start(script({{"methods",
                 {{"chat.history",
                   {{"raw", R"({"type":"res","id":"{{id}}","ok":true,"payload":{"sessionKey":"agent:main:main",)"
                            R"("messages":[)" +
                                message + "]}}"}}}}}}));
  auto r = block_on(load_chat_history_via(*client_, "main", std::nullopt));
  ASSERT_TRUE(r) << r.error();
  // These three bytes are U+FFFD in UTF-8. Only the half is replaced; the text before it stays.
  EXPECT_EQ((*r)["messages"][0]["content"][0]["text"], "cut \xEF\xBF\xBD");
}

}  // namespace
}  // namespace tolva::test
