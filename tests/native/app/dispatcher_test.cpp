// The dispatcher's contract: exact name lookup, argument reading in table order with the
// two error texts, exactly one reply, sync inline on the main thread, async as tasks.

#include <gtest/gtest.h>

#include <future>

#include "app/command.hpp"
#include "core/event_table.hpp"
#include "headless_shell.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

struct Outcome {
  bool ok = false;
  OrderedJson value;
  std::string error;
};

Outcome dispatch_and_wait(HeadlessShell& shell, const std::string& name, Json args, bool* handled = nullptr) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto fut = promise->get_future();
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.app = &shell;
  call.reply = make_reply(
      [promise](OrderedJson v) {
        promise->set_value({true, std::move(v), ""});
      },
      [promise](std::string e) {
        promise->set_value({false, nullptr, std::move(e)});
      });
  bool h = query_on_main(shell, [&] { return dispatch_command(std::move(call)); });
  if (handled) *handled = h;
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
  return fut.get();
}

std::vector<HeadlessWindowInit> two_windows() {
  return {{"main", true, true, {100, 100}, {240, 360}}, {"mgnt", false, false, {0, 0}, {1280, 870}}};
}

TEST(Dispatcher, NamesMatchExactly) {
  HeadlessShell shell(two_windows());
  for (std::string name : {"Relay_to_main", "relay_to_mains", "relay_to_mai", "", " relay_to_main"}) {
    bool handled = true;
    auto out = dispatch_and_wait(shell, name, Json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(out.error, "Command " + name + " not found");
  }
  EXPECT_NE(find_command("relay_to_main"), nullptr);
}

TEST(Dispatcher, EveryNameIsUnique) {
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) EXPECT_TRUE(seen.insert(row.name).second) << row.name;
}

TEST(Dispatcher, MissingAndNullArguments) {
  HeadlessShell shell(two_windows());
  auto missing = dispatch_and_wait(shell, "relay_to_main", {{"event", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "command relay_to_main missing required key payload");

  std::vector<std::pair<std::string, OrderedJson>> seen;
  shell.set_page_event_sink([&](const std::string& n, const OrderedJson& p) { seen.emplace_back(n, p); });
  auto with_null = dispatch_and_wait(shell, "relay_to_main", {{"event", "x"}, {"payload", nullptr}});
  EXPECT_TRUE(with_null.ok);
  EXPECT_TRUE(with_null.value.is_null());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "x");
  EXPECT_TRUE(seen[0].second.is_null());
}

TEST(Dispatcher, RelayWithBadEventNameStillRepliesNull) {
  HeadlessShell shell(two_windows());
  int emitted = 0;
  shell.set_page_event_sink([&](const std::string&, const OrderedJson&) { ++emitted; });
  auto out = dispatch_and_wait(shell, "relay_to_mgnt", {{"event", "has space"}, {"payload", {{"a", 1}}}});
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.value.is_null());
  EXPECT_EQ(emitted, 0);
}

TEST(Dispatcher, TypeMismatchNamesKeyAndCommand) {
  HeadlessShell shell(two_windows());
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"theme", 5}, {"showCharacter", true}},
       "invalid args `theme` for command `save_tolva_config`: invalid type: integer `5`, expected a string"},
      {{{"theme", "green"}, {"showCharacter", "true"}},
       "invalid args `showCharacter` for command `save_tolva_config`: invalid type: string \"true\", expected a "
       "boolean"},
      // The first bad argument in table order wins.
      {{{"theme", 1}, {"showCharacter", "x"}},
       "invalid args `theme` for command `save_tolva_config`: invalid type: integer `1`, expected a string"},
      {{{"showCharacter", true}}, "command save_tolva_config missing required key theme"},
  };
  for (auto& c : cases) {
    auto out = dispatch_and_wait(shell, "save_tolva_config", c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
  }
}

// A private table row exercising the integer readers and the async path.
Task<Result<Json>> echo_u32(std::uint32_t n, std::optional<std::string> note) {
  co_return Json{{"n", n}, {"note", note ? Json(*note) : Json(nullptr)}};
}
Result<Json> echo_i32(std::int32_t x) { return Json(x); }
Task<Result<void>> always_fails() { co_return fail("body failed"); }
Task<Result<void>> throws() {
  throw std::runtime_error("boom");
  co_return Result<void>{};
}
Result<void> record_thread(CommandContext& ctx) {
  EXPECT_TRUE(ctx.app.on_main_thread());
  return {};
}

// Runs one row as the dispatcher does, and checks that it answered exactly once.
Outcome run_row(HeadlessShell& shell, const CommandRow& row, Json args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto fut = promise->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  // Set once the reply's last copy is gone: no answer can come after that.
  auto released = std::make_shared<std::promise<void>>();
  auto gone = released->get_future();
  std::shared_ptr<void> held(nullptr, [released](void*) { released->set_value(); });
  CommandCall call;
  call.name = std::string(row.name);
  call.args = std::move(args);
  call.app = &shell;
  call.reply = make_reply(
      [promise, count, held](OrderedJson v) {
        if (count->fetch_add(1) == 0) promise->set_value({true, std::move(v), ""});
      },
      [promise, count, held](std::string e) {
        if (count->fetch_add(1) == 0) promise->set_value({false, nullptr, std::move(e)});
      });
  held.reset();
  query_on_main(shell, [&row, taken = std::move(call)]() mutable { row.run(std::move(taken)); });
  EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.name;
  auto out = fut.get();
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.name << ": the reply is kept";
  EXPECT_EQ(count->load(), 1);
  return out;
}

TEST(Dispatcher, RowBuildersReadTypesAndReplyOnce) {
  HeadlessShell shell(two_windows());
  auto run = [&](const CommandRow& row, Json args) { return run_row(shell, row, std::move(args)); };
  auto u32_row = async<echo_u32>("echo_u32", arg<std::uint32_t>("n"), opt<std::string>("note"));
  struct Case {
    Json n;
    std::string error;  // empty: accepted
  } cases[] = {
      {0, ""},
      {4294967295u, ""},
      {3.5, "invalid type: floating point `3.5`, expected u32"},
      {-1, "invalid value: integer `-1`, expected u32"},
      {"3", "invalid type: string \"3\", expected u32"},
      {4294967296ull, "invalid value: integer `4294967296`, expected u32"},
  };
  for (auto& c : cases) {
    auto out = run(u32_row, {{"n", c.n}});
    if (c.error.empty()) {
      EXPECT_TRUE(out.ok) << c.n;
      EXPECT_EQ(out.value["n"], c.n);
      EXPECT_TRUE(out.value["note"].is_null());
    } else {
      EXPECT_EQ(out.error, "invalid args `n` for command `echo_u32`: " + c.error);
    }
  }
  auto noted = run(u32_row, {{"n", 1}, {"note", "hi"}});
  EXPECT_EQ(noted.value["note"], "hi");
  auto bad_opt = run(u32_row, {{"n", 1}, {"note", 7}});
  EXPECT_EQ(bad_opt.error, "invalid args `note` for command `echo_u32`: invalid type: integer `7`, expected a string");

  auto i32_row = sync<echo_i32>("echo_i32", arg<std::int32_t>("x"));
  EXPECT_EQ(run(i32_row, {{"x", -5}}).value, -5);
  EXPECT_FALSE(run(i32_row, {{"x", 2147483648ll}}).ok);

  EXPECT_EQ(run(async<always_fails>("f"), {}).error, "body failed");
  EXPECT_EQ(run(async<throws>("t"), {}).error, "boom");
  EXPECT_TRUE(run(sync<record_thread>("r"), {}).ok);
}

// Bodies that end without a value of their own: each call must still be answered.
Task<Result<void>> throws_other() {
  throw 42;
  co_return Result<void>{};
}
std::atomic<int> tickets_taken{0};
std::uint64_t take_ticket() { return static_cast<std::uint64_t>(++tickets_taken); }
Task<Result<Json>> ticketed(std::string note, std::uint64_t ticket) {
  if (note == "throw") throw std::runtime_error("ticket " + std::to_string(ticket) + " failed");
  co_return Json{{"note", note}, {"ticket", ticket}};
}

TEST(Dispatcher, EveryCallIsAnswered) {
  HeadlessShell shell(two_windows());
  const std::string dropped(Reply::kDroppedReplyError);
  EXPECT_EQ(run_row(shell, async<throws>("t"), {}).error, "boom");
  // Nothing the body's guard catches: the task's end lets the reply go unanswered.
  EXPECT_EQ(run_row(shell, async<throws_other>("t"), {}).error, dropped);

  // A row that takes its value in the dispatcher, as the approvals save takes its ticket.
  auto row = async_taking<ticketed, take_ticket>("ticketed", arg<std::string>("note"));
  auto ok = run_row(shell, row, {{"note", "a"}});
  EXPECT_EQ(ok.value, (OrderedJson{{"note", "a"}, {"ticket", 1}}));
  EXPECT_EQ(run_row(shell, row, {{"note", "throw"}}).error, "ticket 2 failed");
  EXPECT_EQ(run_row(shell, row, {{"note", 5}}).error,
            "invalid args `note` for command `ticketed`: invalid type: integer `5`, expected a string");
  // The ticket is taken when the call arrives, not when its task runs.
  query_on_main(shell, [&] {
    CommandCall call;
    call.name = "ticketed";
    call.args = {{"note", "late"}};
    call.app = &shell;
    call.reply = make_reply(nullptr, nullptr);
    const int before = tickets_taken.load();
    row.run(std::move(call));
    EXPECT_EQ(tickets_taken.load(), before + 1);
  });

  // A reply let go of by whoever held it rejects the call, once.
  std::vector<std::string> errors;
  auto reply = make_reply([](OrderedJson) { ADD_FAILURE() << "resolved"; },
                          [&](std::string e) { errors.push_back(std::move(e)); });
  reply.reset();
  EXPECT_EQ(errors, std::vector<std::string>{dropped});
  auto answered = make_reply(nullptr, [&](std::string e) { errors.push_back(std::move(e)); });
  answered->resolve(nullptr);
  answered.reset();
  EXPECT_EQ(errors.size(), 1u);
}

std::vector<OrderedJson> sent;
Task<Result<void>> stream_two(OutputChannel ch) {
  ch.send(1);
  ch.send(2);
  co_return Result<void>{};
}

TEST(Dispatcher, ChannelArgumentNeedsARealChannel) {
  HeadlessShell shell(two_windows());
  auto row = async<stream_two>("stream", arg<OutputChannel>("onEvent"));
  auto run = [&](Json value, bool with_resolver) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto fut = promise->get_future();
    CommandCall call;
    call.name = "stream";
    call.args = {{"onEvent", value}};
    call.app = &shell;
    if (with_resolver) {
      call.channels = [](const Json& v) -> std::optional<OutputChannel> {
        if (v.is_object() && v.contains("__channel")) {
          return OutputChannel([](const OrderedJson& m) { sent.push_back(m); });
        }
        return std::nullopt;
      };
    }
    call.reply = make_reply(
        [promise](OrderedJson v) {
          promise->set_value({true, std::move(v), ""});
        },
        [promise](std::string e) {
          promise->set_value({false, nullptr, std::move(e)});
        });
    query_on_main(shell, [&] { row.run(std::move(call)); });
    return fut.get();
  };
  auto bad = run("not a channel", true);
  EXPECT_EQ(bad.error, "invalid args `onEvent` for command `stream`: invalid channel value");
  EXPECT_TRUE(sent.empty());
  auto good = run({{"__channel", 3}}, true);
  EXPECT_TRUE(good.ok);
  EXPECT_EQ(sent, (std::vector<OrderedJson>{1, 2}));
}

TEST(Events, NameRule) {
  HeadlessShell shell(two_windows());
  for (std::string ok : {"tolva:ws-connected", "theme-change", "a/b_c:D-9"}) EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (std::string bad : {"", "has space", "dot.ted", "emoji😀", "semi;colon"}) {
    auto r = shell.emit(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + bad);
  }
}

// A name the shell refuses would be dropped where it is emitted, and the emitters ignore that
// failure: every name of the table must pass the rule, once.
TEST(Events, TableNamesAreValidAndUnique) {
  std::set<std::string_view> seen;
  for (const auto& row : event_table()) {
    EXPECT_TRUE(is_valid_event_name(row.name)) << row.name;
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
  }
  EXPECT_TRUE(seen.contains(kEventInstallProgress));
}

// What leaves for a page leaves through the outgoing filter: error texts always, values
// unless their row hands the page its own data, and the events but the conversation's.
TEST(Dispatcher, RepliesAndEventsLeaveFilteredButAPagesOwnData) {
  TempHome home;
  const std::string key = "sk-proj-Dispatch5Filter7Key9Of1Profile";
  test::write_bytes(home.path() / ".openclaw/agents/main/agent/auth-profiles.json",
                    R"({"profiles":{"openai:default":{"type":"api_key","provider":"openai","key":")" + key + R"("}}})");
  HeadlessShell shell(two_windows());

  // The form's stored key is the page's: as it is.
  EXPECT_EQ(dispatch_and_wait(shell, "get_provider_api_key", {{"provider", "openai"}}).value, key);
  // An error text quoting it is not, even from a row that hands over its values.
  auto err = dispatch_and_wait(shell, "read_workspace_md_backup", {{"name", key + "\x1b[2J"}, {"timestamp", 1}});
  EXPECT_EQ(err.error, "不允许编辑的文件名: [redacted]");

  // A value, as the dispatcher's reply gives it, and the same of a row that hands over.
  for (bool hands_over : {false, true}) {
    OrderedJson got;
    auto reply = make_reply([&](OrderedJson v) { got = std::move(v); }, nullptr);
    if (hands_over) reply->hand_over_values();
    reply->resolve(OrderedJson{{"error", "rejected " + key}, {"n", 1}});
    EXPECT_EQ(got["error"], hands_over ? "rejected " + key : "rejected [redacted]");
  }

  std::vector<std::pair<std::string, OrderedJson>> delivered;
  shell.set_page_event_sink(
      [&](const std::string& name, const OrderedJson& payload) { delivered.emplace_back(name, payload); });
  OrderedJson heard;
  shell.listen(kEventGatewayEvent, [&](const OrderedJson& p) { heard = p; });
  ASSERT_TRUE(shell.emit(kEventGatewayEvent, OrderedJson{{"text", "tool said " + key}}).ok());
  ASSERT_TRUE(shell.emit(kEventChatEvent, OrderedJson{{"text", "my key is " + key}}).ok());
  shell.drain();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].second["text"], "tool said [redacted]");
  EXPECT_EQ(delivered[1].second["text"], "my key is " + key);  // the user's own conversation
  EXPECT_EQ(heard["text"], "tool said " + key);                // the program's own listeners
}

}  // namespace
}  // namespace tolva
