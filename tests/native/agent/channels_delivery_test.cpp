// Configured channels, their status and the delivery choices, from configuration documents
// in a temporary HOME, the fake gateway's conversation list and the fake tool.

#include <gtest/gtest.h>

#include "agent/channels.hpp"
#include "agent/delivery.hpp"
#include "agent_test_util.hpp"

namespace tolva::test {
namespace {

// Checks how the set of configured channels is worked out, how it becomes a status list and a list
// of delivery choices, and which recipients a channel offers. The first test feeds documents
// straight to the parsing functions. The others build an AgentEnv, put files, canned tool answers
// or a fake gateway in place, and run calls on a link taken from it. Several tests rewrite the
// same files or answers between calls, so the order of their statements matters. Many results are
// compared as JSON dumps or vectors, so a changed order fails just like changed content.
std::vector<std::string> as_vector(const ConfiguredChannels& s) { return {s.begin(), s.end()}; }

TEST(Channels, TheSetOneConfigurationGives) {
  // Under "channels" an entry counts unless its value is null, false or an empty array or object:
  // 0 and "" still count, while "tolva":{} does not. An unknown name such as slack is dropped.
  // Under "plugins" either "enabled" is the boolean true, the text "true" not being enough, or the
  // plug-in is both installed and named in the "allow" array. Aliases fold into one id, so
  // openclaw-lark gives feishu, and the result comes out sorted whatever the document's order.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"channels":{"feishu":{"appId":"a"},"lark":false,"qq":null,"dingtalk":[],"slack":{"x":1}}})", {"feishu"}},
      {R"({"channels":{"weixin":0,"openclaw-qq":"","tolva":{}}})", {"openclaw-weixin", "qq"}},
      {R"({"channels":[1]})", {}},
      {R"({"plugins":{"entries":{"openclaw-weixin":{"enabled":"true"}}}})", {}},
      {R"({"plugins":{"entries":{"openclaw-weixin":{"enabled":"true"}},"installs":{"openclaw-weixin":{}},"allow":["openclaw-weixin"]}})",
       {"openclaw-weixin"}},
      {R"({"plugins":{"installs":{"openclaw-qq":{}}}})", {}},
      {R"({"plugins":{"installs":{"openclaw-qq":{}},"allow":[]}})", {}},
      {R"({"plugins":{"installs":{"openclaw-qq":{}},"allow":["other"]}})", {}},
      {R"({"plugins":{"installs":{"openclaw-qq":1},"allow":"openclaw-qq"}})", {}},
      {R"({"plugins":{"entries":{"openclaw-lark":{"enabled":true},"openclaw-dingtalk":{"enabled":true},"tolva":{"enabled":true}}}})",
       {"dingtalk", "feishu", "tolva"}},
  };
  for (const auto& [doc, want] : cases) EXPECT_EQ(as_vector(channels_in_config(Json::parse(doc))), want) << doc;
  // The tool's list is stricter than a configuration: a known channel needs a non-empty array. The
  // object under dingtalk would count in a configuration but does not here.
  EXPECT_EQ(as_vector(channels_in_cli_list(
                Json::parse(R"({"chat":{"feishu":["a"],"qq":[],"slack":["x"],"dingtalk":{"a":1}}})"))),
            (std::vector<std::string>{"feishu"}));
  // The lookup is case-sensitive, which is why the tests below can treat "WeChat" as different
  // from "wechat".
  EXPECT_EQ(channel_id_from_key("Feishu"), std::nullopt);
  EXPECT_EQ(channel_display_name("wechat"), "微信");
}

// Goes through OrderedJson so that "id" stays before "configured" in the text; a JSON type that
// sorts its keys would swap them and break the comparisons.
std::string status_text(const std::vector<ChannelStatus>& s) {
  OrderedJson j = s;
  return j.dump();
}

// The environment and its files carry over from step to step: each stage changes one source and
// leaves the earlier ones in place, to show which of them wins.
TEST(Channels, CandidatesInOrderThenTheTool) {
  AgentEnv env;
  // The tool names no configuration of its own, so its answer is the home one.
  env.layout().set_cli_answer("config file", {{"exit", 1}});
  env.layout().set_cli_answer("channels list", {{"stdout", R"({"chat":{"qq":["default"]}})"}});
  auto link = env.link();
  // The status list holds all four messaging channels in a fixed order, also those that are off.
  EXPECT_EQ(
      status_text(*run(get_channels_status_via(link))),
      R"([{"id":"feishu","configured":false},{"id":"wechat","configured":false},{"id":"dingtalk","configured":false},{"id":"qq","configured":true}])");

  // The first candidate parses but names nothing: the next that names something wins, and
  // the tool is not asked.
  write_bytes(env.home() / "first.json", R"({"channels":{}})");
  // The value is a non-empty object, so weixin counts. The status list reports it under the id
  // "wechat", not "openclaw-weixin".
  write_bytes(env.openclaw() / "openclaw.json", R"({"channels":{"weixin":{"x":1}}})");
  // The blanks around the path must be trimmed or the file would not be found. The variable stays
  // set to the end of the test, so first.json is also the first candidate in the last stage.
  ScopedEnv cfg("OPENCLAW_CONFIG_PATH", "  " + (env.home() / "first.json").string() + " ");
  // Taken before the call so that only the tool runs it causes are counted.
  const auto calls = env.cli_argv().size();
  EXPECT_EQ(
      status_text(*run(get_channels_status_via(link))),
      R"([{"id":"feishu","configured":false},{"id":"wechat","configured":true},{"id":"dingtalk","configured":false},{"id":"qq","configured":false}])");
  auto argv = env.cli_argv();
  // Exactly one new run, the question where the configuration lies. Asking for the channel list as
  // well would make it calls + 2.
  ASSERT_EQ(argv.size(), calls + 1);
  EXPECT_EQ(argv.back().dump(), R"(["config","file"])");

  // Only "tolva" configured: not asked further, and no messaging channel is on.
  write_bytes(env.home() / "first.json", R"({"plugins":{"entries":{"tolva":{"enabled":true}}}})");
  // openclaw.json still names weixin, so a result of just "tolva" shows that the first candidate
  // naming something ends the search and that candidates are not merged.
  auto set = run(read_configured_channels(link));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(as_vector(*set), (std::vector<std::string>{"tolva"}));
  auto opts = run(list_available_delivery_channels_via(link));
  OrderedJson j = *opts;
  EXPECT_EQ(j.dump(), R"([{"id":"tolva","name":"Tolva"}])");
}

// With no tool to ask and an unreadable configuration the call still succeeds and reports each
// channel as off. This differs from a tool that is there but fails, which is an error in the next
// test.
TEST(Channels, NothingAnywhere) {
  GatewayLayoutOptions o;
  o.launcher = false;
  AgentEnv env(o);
  // Keeps a tool installed on the machine running the test from being found through the search
  // path.
  ScopedEnv path("PATH", "/nonexistent");
  write_bytes(env.openclaw() / "openclaw.json", "{broken");
  auto s = run(get_channels_status_via(env.link()));
  ASSERT_TRUE(s);
  for (auto& c : *s) EXPECT_FALSE(c.configured);
  // Without this count the loop above would also pass on an empty list.
  EXPECT_EQ(s->size(), 4u);
}

// A list the tool could not give says nothing of what is set up: it is not "not configured".
// Its text is a Chinese sentence, the tool's own words on the lines below it.
TEST(Channels, AListThatCouldNotBeReadIsReportedAsNotRead) {
  AgentEnv env;
  env.layout().set_cli_answer("config file", {{"exit", 1}});
  auto link = env.link();
  struct Case {
    Json answer;
    // Becomes the link's time limit for the tool; only the last case sets it short, 500 ms against
    // a sleep of 600000 ms.
    std::chrono::milliseconds limit;
    std::string text;
    const char* config = nullptr;  // openclaw.json, when there is one
  };
  // In the first case the "Config warnings" line is left out and the quoted text starts at the
  // error. With nothing on stderr the sentence stands alone, with no line break after it.
  const Case cases[] = {
      {{{"exit", 1}, {"stderr", "Config warnings: x\nError: gateway unreachable\nRun: openclaw doctor\n"}},
       std::chrono::minutes(2),
       "通道列表未能读取：网关的命令行工具运行出错\nError: gateway unreachable\nRun: openclaw doctor"},
      // The tool fails on the file the gateway cannot read: the sentence says so.
      {{{"exit", 1}, {"stderr", "Failed to read config at x SyntaxError: JSON5: invalid end of input at 4:1\n"}},
       std::chrono::minutes(2),
       "通道列表未能读取：网关配置文件读不了，命令行工具因此无法工作\n"
       "Failed to read config at x SyntaxError: JSON5: invalid end of input at 4:1",
       "{\n  \"gateway\": {\n"},
      {{{"exit", 1}}, std::chrono::minutes(2), "通道列表未能读取：网关的命令行工具运行出错"},
      {{{"stdout", "not json"}}, std::chrono::minutes(2), "通道列表未能读取：命令行工具的回答不是 JSON"},
      {{{"sleepMs", 600000}, {"stdout", "{}"}},
       std::chrono::milliseconds(500),
       "通道列表未能读取：命令行工具没有及时回答"},
  };
  for (const auto& [answer, limit, text, config] : cases) {
    // Clears the file of the case before, or the broken configuration of the second case would
    // still be there for the later ones. Removing a file that does not exist is no error for
    // remove_all.
    fs::remove_all(env.openclaw() / "openclaw.json");
    if (config) write_bytes(env.openclaw() / "openclaw.json", config);
    link.cli_timeout = limit;
    env.layout().set_cli_answer("channels list", answer);
    auto status = run(get_channels_status_via(link));
    ASSERT_FALSE(status) << answer.dump();
    EXPECT_EQ(status.error(), text);
    // The delivery choices fail with the same text instead of shrinking to the app's own entry, so
    // the caller can tell a failed read from an empty set-up.
    auto offered = run(list_available_delivery_channels_via(link));
    ASSERT_FALSE(offered) << answer.dump();
    EXPECT_EQ(offered.error(), text);
  }
}

// Tolva comes first although the configuration does not name it; the others follow sorted by id.
// WeChat appears here as "openclaw-weixin", the id that jobs carry, not as the "wechat" of the
// status list.
TEST(Delivery, ChannelsOffered) {
  AgentEnv env;
  env.layout().set_cli_answer("config file", {{"exit", 1}});
  write_bytes(
      env.openclaw() / "openclaw.json",
      R"({"channels":{"feishu":{"appId":"a"},"qq":{"appId":"q"}},"plugins":{"entries":{"openclaw-weixin":{"enabled":true},"openclaw-dingtalk":{"enabled":true}}}})");
  OrderedJson j = *run(list_available_delivery_channels_via(env.link()));
  EXPECT_EQ(
      j.dump(),
      R"([{"id":"tolva","name":"Tolva"},{"id":"dingtalk","name":"钉钉"},{"id":"feishu","name":"飞书"},{"id":"openclaw-weixin","name":"微信"},{"id":"qq","name":"QQ"}])");
}

// Reads the result without testing it, so it must be given one that holds a value. It also checks
// on the way that a target's id and name are the same.
std::vector<std::string> target_ids(const Result<std::vector<DeliveryTarget>>& r) {
  std::vector<std::string> out;
  for (auto& t : *r) {
    EXPECT_EQ(t.id, t.name);
    out.push_back(t.id);
  }
  return out;
}

TEST(Delivery, TargetsOfWechatAndFeishu) {
  AgentEnv env;
  auto wx = env.openclaw() / "openclaw-weixin";
  write_bytes(wx / "accounts.json", R"(["a1","a2","a3","a4"])");
  write_bytes(wx / "accounts" / "a1.json", R"({"userId":"  Bob@im.wechat "})");
  // An account's user id counts only when it ends in "@im.wechat": a2 lacks the ending and a3 has
  // more after it. Recipients taken from tasks have no such condition, so "dave" is offered.
  write_bytes(wx / "accounts" / "a2.json", R"({"userId":"bob"})");
  write_bytes(wx / "accounts" / "a3.json", R"({"userId":"x@im.wechat.cn"})");
  write_bytes(wx / "accounts" / "a4.json", R"({"userId":"carol@im.wechat"})");
  // Tasks that deliver to WeChat: one the same as an account in other case, one new.
  write_bytes(env.store(), R"({"jobs":[
    {"id":"t1","schedule":"x","delivery":{"channel":"openclaw-weixin","to":"bob@im.wechat"}},
    {"id":"t2","schedule":"x","delivery":{"channel":"openclaw-weixin","to":" dave "}},
    {"id":"t3","schedule":"x","delivery":{"channel":"wechat","to":"erin"}}]})");
  // The two lists are joined in this order, trimmed and freed of repeats. The number and the empty
  // text are skipped one by one without spoiling the rest, which leaves ou_1, ou_2, oc_9.
  write_bytes(env.openclaw() / "openclaw.json",
              R"({"channels":{"feishu":{"allowFrom":[" ou_1 ","ou_2",3,""],"groupAllowFrom":["ou_1","oc_9"]}}})");
  auto link = env.link();
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(link, " wechat "))),
            (std::vector<std::string>{"Bob@im.wechat", "carol@im.wechat", "dave"}));
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(link, "weixin"))),
            (std::vector<std::string>{"Bob@im.wechat", "carol@im.wechat", "dave"}));
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(link, "feishu"))),
            (std::vector<std::string>{"ou_1", "ou_2", "oc_9"}));
  // A blank channel and the app's own chat have no recipients to choose from; both give an empty
  // list, not an error.
  EXPECT_TRUE(run(list_delivery_targets_via(link, "   "))->empty());
  EXPECT_TRUE(run(list_delivery_targets_via(link, "tolva"))->empty());

  // An account list with a number in it offers no account recipients at all.
  write_bytes(wx / "accounts.json", R"(["a1", 2])");
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(link, "openclaw-weixin"))),
            (std::vector<std::string>{"bob@im.wechat", "dave"}));
}

TEST(Delivery, TargetsFromConversationsOverTheGatewayThenTheTool) {
  AgentEnv env;
  Json sessions = Json::array();
  // Only direct conversations of the agent "main" on the asked channel count, and the recipient is
  // trimmed to "u1". The group, the other agent, the numeric key and the bare text below are
  // passed over.
  sessions.push_back({{"key", "agent:main:dingtalk:direct:  u1 "}});
  sessions.push_back({{"key", "agent:main:dingtalk:group:g1"}});
  sessions.push_back({{"key", "agent:other:dingtalk:direct:u2"}});
  sessions.push_back({{"key", 5}});
  sessions.push_back("agent:main:dingtalk:direct:u3");
  sessions.push_back({{"key", "agent:main:WeChat:direct:w1"}});
  // Forty more conversations than the one above, enough to run past the limit on how many are
  // offered.
  for (int i = 0; i < 40; ++i) sessions.push_back({{"key", "agent:main:dingtalk:direct:m" + std::to_string(i)}});
  env.start_gateway(
      Json{{"methods", {{"sessions.list", {{"response", {{"ok", true}, {"payload", {{"sessions", sessions}}}}}}}}}});
  write_bytes(env.store(),
              R"({"jobs":[{"id":"t","schedule":"x","delivery":{"channel":"dingtalk","to":"task-user"}}]})");
  auto link = env.link();
  auto got = target_ids(run(list_delivery_targets_via(link, "dingtalk")));
  ASSERT_EQ(got.size(), 31u);
  EXPECT_EQ(got.front(), "u1");
  // Conversations stop at 30: u1 at index 0, then m0 to m28 at 1 to 29. The task's recipient is
  // added after that limit, which makes 31. A wrongly accepted entry would shift m28 off this
  // index.
  EXPECT_EQ(got[29], "m28");
  EXPECT_EQ(got.back(), "task-user");
  // 10080 minutes are seven days.
  EXPECT_EQ(env.sent("sessions.list").at(0).dump(), R"({"activeMinutes":10080,"limit":200})");
  // A capitalised WeChat is a channel of its own, served from conversations.
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(link, "WeChat"))), (std::vector<std::string>{"w1"}));
}

TEST(Delivery, ConversationsFromTheToolWhenTheGatewayIsDown) {
  AgentEnv env;
  // The line breaks around the document must not stop it from being parsed.
  env.layout().set_cli_answer("sessions",
                              {{"stdout",
                                "\n" + Json{{"sessions", {{{"key", "agent:main:qq:direct:q1"}}}}}.dump() + "\n"}});
  // No store file is written here, so the tasks too have to come from the tool.
  env.layout().set_cli_answer("cron list",
                              {{"stdout",
                                R"({"jobs":[{"id":"t","schedule":"x","delivery":{"channel":"qq","to":"q2"}}]})"}});
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(env.link(), "qq"))), (std::vector<std::string>{"q1", "q2"}));
  bool asked = false;
  // Looks through all the runs instead of at one index, so the order in which conversations and
  // tasks are fetched is left open. The time window is the same as in the gateway request.
  for (auto& a : env.cli_argv()) asked = asked || a.dump() == R"(["sessions","--json","--active","10080"])";
  EXPECT_TRUE(asked);
  // No gateway, no tool: only the tasks' own recipients (from the store).
  GatewayLayoutOptions o;
  o.launcher = false;
  AgentEnv bare(o);
  ScopedEnv path("PATH", "/nonexistent");
  write_bytes(
      bare.store(),
      R"({"jobs":[{"id":"t","schedule":"x","delivery":{"channel":"qq","to":"q2"}},{"id":"u","schedule":"x","delivery":{"channel":"qq","to":"q2"}}]})");
  // Missing conversations are not an error, and two tasks with the same recipient offer it once.
  EXPECT_EQ(target_ids(run(list_delivery_targets_via(bare.link(), "qq"))), (std::vector<std::string>{"q2"}));
}

}  // namespace
}  // namespace tolva::test
