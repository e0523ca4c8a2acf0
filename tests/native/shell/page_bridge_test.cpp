// The native half of the page API over the headless shell: what a page posts goes through
// the same bridge the web views use, with the real dispatcher and grant table behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "app/app_hooks.hpp"
#include "app/command.hpp"
#include "driver_hooks.hpp"
#include "context/app_context.hpp"
#include "headless_shell.hpp"
#include "shell/page_bridge.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

class BridgeHarness {
 public:
  explicit BridgeHarness(MonitorInfo monitor = {{0, 0}, {1920, 1080}, 1.0}) : shell_(driver_windows(), monitor) {
    bridge_ = std::make_unique<PageBridge>(
        shell_, grants_, "0.1.0", [this](Shell& s, PageInvoke c) { return handler(s, std::move(c)); },
        [this](const std::string& label, const std::string& message) {
          std::lock_guard lk(mu_);
          if (!shell_.on_main_thread()) off_main_ = true;
          delivered_[label].push_back(parse_json(message).value());
        },
        [this](const std::string& label) { return urls_[label]; });
    shell_.set_page_event_sink(
        [this](const std::string& name, const OrderedJson& payload) { bridge_->emit_to_pages(name, payload); });
    ready("main");
    ready("mgnt");
  }
  ~BridgeHarness() { shell_.drain(); }

  std::function<bool(Shell&, PageInvoke)> handler = dispatch_page_invoke;

  HeadlessShell& shell() { return shell_; }
  PageBridge& bridge() { return *bridge_; }
  void set_url(const std::string& label, std::string url) {
    query_on_main(shell_, [&] { urls_[label] = std::move(url); });
  }
  void ready(const std::string& label) { post(label, Json{{"kind", "ready"}}); }
  void post(const std::string& label, const Json& message) { post_text(label, message.dump()); }
  void post_text(const std::string& label, const std::string& text) {
    query_on_main(shell_, [&] { bridge_->on_page_message(label, text); });
  }
  // Posts an invoke and returns its id.
  std::uint64_t send(const std::string& label, const std::string& cmd, Json args = Json::object()) {
    std::uint64_t id = next_id_++;
    post(label, Json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
    return id;
  }
  // The reply to `id`, waited for; null when none comes.
  Json reply(const std::string& label, std::uint64_t id, std::chrono::milliseconds wait = 5s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      shell_.drain();
      {
        std::lock_guard lk(mu_);
        for (const auto& m : delivered_[label]) {
          if (m.value("kind", "") == "reply" && m.value("id", 0u) == id) return m;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(5ms);
    }
  }
  Json invoke(const std::string& label, const std::string& cmd, Json args = Json::object(),
              std::chrono::milliseconds wait = 5s) {
    return reply(label, send(label, cmd, std::move(args)), wait);
  }
  std::vector<Json> delivered(const std::string& label) {
    shell_.drain();
    std::lock_guard lk(mu_);
    return delivered_[label];
  }
  std::vector<Json> events(const std::string& label) {
    std::vector<Json> out;
    for (auto& m : delivered(label)) {
      if (m["kind"] == "event") out.push_back(m);
    }
    return out;
  }
  bool delivered_off_main() {
    std::lock_guard lk(mu_);
    return off_main_;
  }

 private:
  HeadlessShell shell_;
  GrantTable grants_ = build_grant_table();
  std::unique_ptr<PageBridge> bridge_;
  std::map<std::string, std::string> urls_ = {{"main", "tolva://localhost/index.html"},
                                              {"mgnt", "tolva://localhost/mgnt/index.html"}};
  std::mutex mu_;
  std::map<std::string, std::vector<Json>> delivered_;
  bool off_main_ = false;
  std::uint64_t next_id_ = 1;
};

void expect_value(const Json& reply, const Json& value) {
  ASSERT_TRUE(reply.is_object()) << "no reply";
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"], value);
}
void expect_error(const Json& reply, const std::string& error) {
  ASSERT_TRUE(reply.is_object()) << "no reply";
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(reply["error"], error);
}

TEST(PageBridge, CommandsResolveWithTheirValueAndRejectWithTheirText) {
  TempHome home;
  BridgeHarness h;
  expect_value(h.invoke("main", "is_app_hidden"), false);
  expect_value(h.invoke("mgnt", "plugin:app|version"), "0.1.0");
  expect_error(h.invoke("main", "nope"), "Command nope not found");
  expect_error(h.invoke("main", "Is_app_hidden"), "Command Is_app_hidden not found");
  expect_error(h.invoke("main", "set_character_visible"), "command set_character_visible missing required key visible");
  // Granted to every page but not one the shell offers.
  expect_error(h.invoke("main", "plugin:menu|new"), "Command plugin:menu|new not found");
}

TEST(PageBridge, MalformedMessagesAreDroppedWithOneWarningEach) {
  TempHome home;
  BridgeHarness h;
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  const std::vector<std::string> bad = {
      R"({"kind":1})",
      "null",
      R"(["invoke"])",
      "not json",
      deep,
      R"({"kind":"launch"})",
      R"({"kind":"invoke"})",
      R"({"kind":"invoke","id":"7","cmd":"is_app_hidden"})",
      R"({"kind":"invoke","id":-1,"cmd":"is_app_hidden"})",
      R"({"kind":"invoke","id":8,"cmd":5})",
      R"({"kind":"invoke","id":9,"cmd":"is_app_hidden","args":[1]})",
      R"({"kind":"invoke","id":10,"cmd":"plugin:window|is_visible","args":"x"})",
  };
  ::testing::internal::CaptureStderr();
  for (const auto& text : bad) h.post_text("main", text);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // No answer to what was not asked properly, one warning line for each, and the bridge
  // keeps answering.
  EXPECT_TRUE(h.delivered("main").empty());
  std::size_t lines = 0;
  for (std::size_t pos = 0;
       (pos = warnings.find("warning: dropped a malformed message from page main: ", pos)) != std::string::npos; ++pos)
    ++lines;
  EXPECT_EQ(lines, bad.size()) << warnings;
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), static_cast<long>(bad.size())) << warnings;
  expect_value(h.invoke("main", "is_app_hidden"), false);
}

TEST(PageBridge, BuiltInOperationsFollowTheGrants) {
  BridgeHarness h;
  expect_error(h.invoke("main", "plugin:updater|check"), "Command plugin:updater|check not allowed by ACL");
  expect_error(h.invoke("mgnt", "plugin:window|set_position",
                        {{"label", "mgnt"}, {"value", {{"Physical", {{"x", 1}, {"y", 2}}}}}}),
               "Command plugin:window|set_position not allowed by ACL");
  expect_error(h.invoke("main", "plugin:global-shortcut|register", {{"shortcut", "Super+A"}}),
               "Command plugin:global-shortcut|register not allowed by ACL");

  expect_value(h.invoke("main", "plugin:window|set_position",
                        {{"label", "main"}, {"value", {{"Physical", {{"x", -20}, {"y", 30}}}}}}),
               nullptr);
  expect_value(h.invoke("main", "plugin:window|set_size",
                        {{"label", "main"}, {"value", {{"Physical", {{"width", 240}, {"height", 420}}}}}}),
               nullptr);
  expect_value(h.invoke("main", "plugin:window|outer_position", {{"label", "main"}}), Json({{"x", -20}, {"y", 30}}));
  EXPECT_EQ(h.shell().state()["windows"]["main"]["size"], Json({{"width", 240}, {"height", 420}}));
  expect_value(h.invoke("main", "plugin:window|is_visible", {{"label", "main"}}), true);
  expect_value(h.invoke("mgnt", "plugin:window|is_visible", {{"label", "mgnt"}}), false);
  expect_value(
      h.invoke("main", "plugin:window|current_monitor", {{"label", "main"}}),
      Json({{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}, {"scaleFactor", 1.0}}));

  expect_error(h.invoke("main", "plugin:window|set_position",
                        {{"label", "main"}, {"value", {{"Physical", {{"x", 1.5}, {"y", 0}}}}}}),
               "invalid args `x` for command `set_position`: invalid type: floating point `1.5`, expected i32");
  expect_error(h.invoke("main", "plugin:window|set_size",
                        {{"label", "main"}, {"value", {{"Physical", {{"width", -1}, {"height", 9}}}}}}),
               "invalid args `width` for command `set_size`: invalid value: integer `-1`, expected u32");
  expect_error(h.invoke("main", "plugin:window|set_position", {{"label", "main"}}),
               "command set_position missing required key value");
  expect_error(h.invoke("main", "plugin:window|outer_position", {{"label", "nowhere"}}), "window not found");
}

// The list the contract is written from is the bridge's own: every operation on it is
// answered (the updater's only with an updater, which this harness has none of), and an
// operation the grants allow but the list lacks is not found.
TEST(PageBridge, TheListedBuiltInsAreTheOnesAnswered) {
  BridgeHarness h;
  const Json point = {{"Physical", {{"x", 5}, {"y", 6}}}};
  const Json size = {{"Physical", {{"width", 200}, {"height", 300}}}};
  const std::map<std::string, Json> args = {
      {"plugin:event|listen", {{"event", "tolva:probe"}, {"handler", 1}}},
      {"plugin:event|unlisten", {{"event", "tolva:probe"}, {"eventId", 1}}},
      {"plugin:event|emit", {{"event", "tolva:probe"}}},
      {"plugin:window|set_position", {{"value", point}}},
      {"plugin:window|set_size", {{"value", size}}},
  };
  int answered = 0;
  for (const auto& op : builtin_operations()) {
    const std::string key(op.key);
    if (key.starts_with("plugin:updater|")) continue;
    auto it = args.find(key);
    auto out = h.invoke("main", key, it == args.end() ? Json::object() : it->second);
    EXPECT_EQ(out.value("ok", false), true) << key << ": " << out.dump();
    ++answered;
  }
  EXPECT_EQ(answered, 11);
  expect_error(h.invoke("main", "plugin:shell|open", {{"path", "https://example.org"}}),
               "Command plugin:shell|open not found");
}

// The built-ins read their arguments as commands do: in the order the row lists them, the
// first bad one answering with the command texts under the operation's own name, and a
// null optional argument taken as absent.
TEST(PageBridge, BuiltInArgumentsReadLikeCommandArguments) {
  BridgeHarness h;
  const struct {
    const char* key;
    Json args;
    const char* error;
  } cases[] = {
      {"plugin:event|listen", {{"handler", 1}}, "command listen missing required key event"},
      {"plugin:event|listen",
       {{"event", "a"}, {"handler", "1"}},
       "invalid args `handler` for command `listen`: invalid type: string \"1\", expected u64"},
      // Both are wrong: the first one listed is the one reported.
      {"plugin:event|unlisten",
       {{"event", 3}, {"eventId", -1}},
       "invalid args `event` for command `unlisten`: invalid type: integer `3`, expected a string"},
      {"plugin:window|is_focused",
       {{"label", 7}},
       "invalid args `label` for command `is_focused`: invalid type: integer `7`, expected a string"},
      {"plugin:window|set_size",
       {{"label", false}, {"value", nullptr}},
       "invalid args `label` for command `set_size`: invalid type: boolean `false`, expected a string"},
      {"plugin:window|set_position",
       {{"value", {{"Logical", {{"x", "1"}, {"y", 2}}}}}},
       "invalid args `x` for command `set_position`: invalid type: string \"1\", expected f64"},
      {"plugin:window|set_size",
       {{"value", {{"Logical", {{"width", 1}}}}}},
       "command set_size missing required key height"},
  };
  for (const auto& c : cases) expect_error(h.invoke("main", c.key, c.args), c.error);
  expect_value(h.invoke("main", "plugin:window|is_visible", {{"label", nullptr}}), true);
  expect_value(h.invoke("main", "plugin:event|emit", {{"event", "tolva:probe"}, {"payload", nullptr}}), nullptr);
}

TEST(PageBridge, LogicalValuesAreScaledByTheMonitor) {
  BridgeHarness h({{0, 0}, {3840, 2160}, 2.0});
  expect_value(h.invoke("main", "plugin:window|set_position",
                        {{"label", "main"}, {"value", {{"Logical", {{"x", 10.5}, {"y", 20}}}}}}),
               nullptr);
  EXPECT_EQ(h.shell().state()["windows"]["main"]["position"], Json({{"x", 21}, {"y", 40}}));
}

TEST(PageBridge, EventsReachTheListeningPagesAndAppListeners) {
  BridgeHarness h;
  std::atomic<int> app_heard{0};
  h.shell().listen("theme-change", [&](const OrderedJson& p) {
    if (p == "green") ++app_heard;
  });
  auto listened = h.invoke("main", "plugin:event|listen", {{"event", "theme-change"}, {"handler", 7}});
  ASSERT_EQ(listened["ok"], true);
  auto event_id = listened["value"];

  expect_value(h.invoke("mgnt", "plugin:event|emit", {{"event", "theme-change"}, {"payload", "green"}}), nullptr);
  auto main_events = h.events("main");
  ASSERT_EQ(main_events.size(), 1u);
  EXPECT_EQ(main_events[0],
            Json({{"kind", "event"}, {"event", "theme-change"}, {"payload", "green"}, {"handlers", {7}}}));
  EXPECT_TRUE(h.events("mgnt").empty());
  EXPECT_EQ(app_heard.load(), 1);

  expect_value(h.invoke("main", "plugin:event|unlisten", {{"event", "theme-change"}, {"eventId", event_id}}), nullptr);
  expect_value(h.invoke("mgnt", "plugin:event|emit", {{"event", "theme-change"}, {"payload", "green"}}), nullptr);
  EXPECT_EQ(h.events("main").size(), 1u);

  const std::string bad = "only alphanumeric, '-', '/', ':', '_' permitted for event names: bad name";
  expect_error(h.invoke("main", "plugin:event|emit", {{"event", "bad name"}, {"payload", 1}}), bad);
  expect_error(h.invoke("main", "plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}), bad);
  expect_value(h.invoke("main", "plugin:event|emit", {{"event", "a-b/c:d_E9"}}), nullptr);
}

TEST(PageBridge, ChannelMessagesAndEventsComeBeforeTheReply) {
  TempHome home;
  BridgeHarness h;
  // A command that streams from another thread, then answers.
  h.handler = [](Shell& app, PageInvoke call) {
    if (call.name != "stream") return dispatch_page_invoke(app, std::move(call));
    auto send = call.channel(call.args["onEvent"]);
    if (!send) {
      call.reject("invalid channel value");
      return true;
    }
    std::thread([send = *send, resolve = call.resolve] {
      for (int i = 0; i < 20; ++i) send(OrderedJson(i));
      resolve(OrderedJson("done"));
    }).detach();
    return true;
  };
  auto id = h.send("main", "stream", {{"onEvent", {{"__channel", 4}}}});
  ASSERT_TRUE(h.reply("main", id).is_object());
  auto got = h.delivered("main");
  ASSERT_EQ(got.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], Json({{"kind", "channel"}, {"channel", 4}, {"message", i}}));
  EXPECT_EQ(got[20]["value"], "done");
  EXPECT_FALSE(h.delivered_off_main());

  expect_error(h.invoke("main", "stream", {{"onEvent", 5}}), "invalid channel value");

  // An event the command emits reaches the page before the command's own reply.
  ASSERT_EQ(h.invoke("main", "plugin:event|listen", {{"event", "tolva:character-visibility"}, {"handler", 2}})["ok"],
            true);
  auto before = h.delivered("main").size();
  auto hide = h.send("main", "set_character_visible", {{"visible", false}});
  ASSERT_TRUE(h.reply("main", hide).is_object());
  auto after = h.delivered("main");
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(after[before]["kind"], "event");
  EXPECT_EQ(after[before]["payload"], false);
  EXPECT_EQ(after[before + 1]["kind"], "reply");
}

TEST(PageBridge, ChannelArgumentsGoThroughTheArgumentReader) {
  BridgeHarness h;
  static const std::vector<CommandRow> rows = {
      sync<[](const OutputChannel& ch) -> Result<void> {
        ch.send(OrderedJson("hello"));
        return {};
      }>("take_channel", arg<OutputChannel>("onEvent")),
  };
  h.handler = [](Shell& app, PageInvoke call) {
    if (call.name != "take_channel") return false;
    rows[0].run(command_call_from(app, std::move(call)));
    return true;
  };
  expect_error(h.invoke("main", "take_channel", {{"onEvent", 5}}),
               "invalid args `onEvent` for command `take_channel`: invalid channel value");
  expect_error(h.invoke("main", "take_channel", {{"onEvent", {{"__channel", 1}, {"extra", 2}}}}),
               "invalid args `onEvent` for command `take_channel`: invalid channel value");
  expect_error(h.invoke("main", "take_channel"), "command take_channel missing required key onEvent");
  auto id = h.send("main", "take_channel", {{"onEvent", {{"__channel", 3}}}});
  expect_value(h.reply("main", id), nullptr);
  auto got = h.delivered("main");
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[got.size() - 2], Json({{"kind", "channel"}, {"channel", 3}, {"message", "hello"}}));
}

TEST(PageBridge, PagesFromElsewhereGetNoAnswer) {
  TempHome home;
  BridgeHarness h;
  h.set_url("main", "https://evil.example/");
  EXPECT_TRUE(h.invoke("main", "is_app_hidden", {}, 300ms).is_null());
  h.set_url("main", "http://localhost:5173/");
  EXPECT_TRUE(h.invoke("main", "is_app_hidden", {}, 300ms).is_null());
  // The panel may be served by the development origin.
  h.set_url("mgnt", "http://localhost:5173/");
  expect_value(h.invoke("mgnt", "is_app_hidden"), false);
  EXPECT_EQ(h.invoke("mgnt", "plugin:event|listen", {{"event", "x"}, {"handler", 1}})["ok"], true);
  expect_error(h.invoke("mgnt", "plugin:window|set_size", {{"value", {{"Physical", {{"width", 1}, {"height", 1}}}}}}),
               "Command plugin:window|set_size not allowed by ACL");
}

// The bridge script posts JSON.stringify's text: a half of an emoji in a page's text comes as
// the escape "\ud83d" alone, and arguments may nest deeper than the reader goes. Either way
// the call's promise gets its one answer.
TEST(PageBridge, ACallWhoseArgumentsCannotBeReadIsAnsweredWithTheReadersError) {
  TempHome home;
  BridgeHarness h;
  h.handler = [](Shell&, PageInvoke call) {
    call.resolve(OrderedJson(call.args));
    return true;
  };
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  h.post_text("main", R"({"kind":"invoke","id":41,"cmd":"echo","args":{"text":"cut \ud83d"}})");
  expect_value(h.reply("main", 41), Json{{"text", "cut \xEF\xBF\xBD"}});
  h.post_text("main", R"({"kind":"invoke","id":42,"cmd":"echo","args":{"history":)" + deep + "}}");
  expect_error(h.reply("main", 42), "recursion limit exceeded");

  // A page from elsewhere still gets nothing: its unreadable call, had it been answered,
  // would be delivered before the answer to the call that follows it.
  h.set_url("mgnt", "https://evil.example/");
  h.post_text("mgnt", R"({"kind":"invoke","id":43,"cmd":"echo","args":)" + deep + "}");
  h.set_url("mgnt", "tolva://localhost/mgnt/index.html");
  expect_value(h.reply("mgnt", h.send("mgnt", "echo", {{"n", 1}})), Json{{"n", 1}});
  for (const auto& m : h.delivered("mgnt")) EXPECT_NE(m.value("id", 0u), 43u) << m.dump();
}

TEST(PageBridge, ANewDocumentForgetsWhatTheOldOneAskedFor) {
  BridgeHarness h;
  PageInvoke held;
  h.handler = [&](Shell&, PageInvoke call) {
    held = std::move(call);
    return true;
  };
  h.send("main", "slow");
  ASSERT_EQ(h.invoke("main", "plugin:event|listen", {{"event", "ping"}, {"handler", 1}})["ok"], true);
  h.ready("main");  // the page was reloaded
  held.resolve(OrderedJson("late"));
  expect_value(h.invoke("mgnt", "plugin:event|emit", {{"event", "ping"}}), nullptr);
  for (const auto& m : h.delivered("main")) {
    EXPECT_NE(m["kind"], "event") << m.dump();
    if (m["kind"] == "reply") {
      EXPECT_NE(m["value"], "late");
    }
  }
}

TEST(PageBridge, FocusChangesReachOnlyTheirWindowsPage) {
  BridgeHarness h;
  for (const char* label : {"main", "mgnt"}) {
    ASSERT_EQ(h.invoke(label, "plugin:event|listen", {{"event", "tolva://focus-changed"}, {"handler", 9}})["ok"], true);
  }
  h.bridge().window_focus_changed("main", true);
  auto main_events = h.events("main");
  ASSERT_EQ(main_events.size(), 1u);
  EXPECT_EQ(main_events[0]["payload"], true);
  EXPECT_TRUE(h.events("mgnt").empty());
}

}  // namespace
}  // namespace tolva
