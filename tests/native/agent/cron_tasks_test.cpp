// The cron commands over both roads: the fake gateway answering over the WebSocket, and the
// gateway down with the fake command-line tool working on the job store.

#include <gtest/gtest.h>

#include "agent/cron_tasks.hpp"
#include "agent_test_util.hpp"
#include "core/text.hpp"

namespace tolva::test {
namespace {

// Checks listing, adding, editing, pausing, running and removing scheduled tasks, and the job
// document built for them. Most tests set up an AgentEnv with a store, a configuration, canned
// tool answers or a fake gateway, run calls on a link, and compare both the result and what the
// gateway or the tool received. Listing tries the connected gateway, then the job store, then the
// tool. A write moves from the gateway to the tool only when the gateway cannot already have
// acted. The records of requests and runs grow with each call, so indices such as at(1) depend on
// the order of calls in a test.
std::vector<std::string> ids(const std::vector<TaskItem>& list) {
  std::vector<std::string> out;
  for (auto& t : list) out.push_back(t.id);
  return out;
}

// Gives the text of a job document, used both as a store file and as the tool's output. Each job
// gets a full cron schedule, because one without an expression is not accepted as a job.
std::string jobs_json(std::initializer_list<const char*> ids) {
  Json jobs = Json::array();
  for (auto id : ids) jobs.push_back({{"id", id}, {"schedule", {{"kind", "cron"}, {"expr", "0 9 * * *"}}}});
  return Json{{"jobs", jobs}}.dump();
}

// ---------------------------------------------------------------------------------------
// Listing

TEST(CronListing, SourcesInOrder) {
  AgentEnv env;
  // Holds a job on purpose: if the listing fell through to the store, the result would not be
  // empty.
  write_bytes(env.store(), jobs_json({"from-store"}));

  // A connected gateway's list wins, even an empty one, and the store is not read.
  env.start_gateway(
      Json{{"cron", false},
           {"methods", {{"cron.list", {{"response", {{"ok", true}, {"payload", {{"jobs", Json::array()}}}}}}}}}});
  auto r = run(list_cron_jobs(env.link()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  // Paused jobs have to be asked for explicitly, or they would be missing from the list.
  EXPECT_EQ(env.sent("cron.list").at(0).dump(), R"({"includeDisabled":true,"limit":200})");
}

TEST(CronListing, GatewayFailureFallsToTheStoreThenTheTool) {
  AgentEnv env;
  // A gateway error answer and a payload without a jobs array both move on.
  env.start_gateway(
      Json{{"cron", false},
           {"methods",
            {{"cron.list", Json::array({Json{{"response", {{"ok", false}, {"error", {{"message", "nope"}}}}}},
                                        Json{{"response", {{"ok", true}, {"payload", {{"jobs", 3}}}}}}})}}}});
  write_bytes(env.store(), jobs_json({"a", "b"}));
  // The first listing uses up the first canned answer, the error; the next one meets the payload
  // whose "jobs" is a number. Adding a listing between them would shift which answer each check
  // tests.
  EXPECT_EQ(ids(*run(list_cron_jobs(env.link()))), (std::vector<std::string>{"a", "b"}));
  write_bytes(env.store(), R"({"jobs": []})");
  EXPECT_TRUE(run(list_cron_jobs(env.link()))->empty());
  // An empty store is a full answer, so the tool has not been run.
  EXPECT_TRUE(env.cli_argv().empty());

  // A store without a jobs array is an empty list, not a reason to ask further.
  write_bytes(env.store(), R"([{"id":"x","schedule":"y"}])");
  EXPECT_TRUE(run(list_cron_jobs(env.link()))->empty());
  EXPECT_TRUE(env.cli_argv().empty());

  // Unreadable store, no other: the tool; its output may have blank lines around it.
  write_bytes(env.store(), "{not json");
  env.layout().set_cli_answer("cron list", {{"stdout", "\n\n" + jobs_json({"cli"}) + "\n\n"}});
  EXPECT_EQ(ids(*run(list_cron_jobs(env.link()))), (std::vector<std::string>{"cli"}));
  EXPECT_EQ(env.cli_argv().back().dump(), R"(["cron","list","--json"])");
  // The tool must get no input of its own; one that inherited the caller's could sit waiting for
  // it.
  EXPECT_EQ(env.layout().cli_calls().back()["stdin"], "null");
}

// What the task card shows: a Chinese sentence first, the tool's words below it.
TEST(CronListing, ToolFailures) {
  AgentEnv env;
  // The test writes no store and starts no gateway, so each case reaches the tool.
  struct Case {
    Json answer;
    std::string want;              // the text's beginning; empty: a list
    const char* config = nullptr;  // openclaw.json, when there is one
  };
  // The tool's words are trimmed at the ends, but the line break between "boom" and "again" stays.
  // The second case pairs the tool's complaint with a configuration that has one closing brace too
  // many. In the last case valid JSON without "jobs" is an empty list, not a failure.
  const Case cases[] = {
      {{{"exit", 3}, {"stderr", "  boom\nagain\n"}}, "定时任务列表未能读取：网关的命令行工具运行出错\nboom\nagain"},
      {{{"exit", 3}, {"stderr", "Failed to read config\n"}},
       "定时任务列表未能读取：网关配置文件读不了，命令行工具因此无法工作\nFailed to read config",
       "{\"gateway\": {}}}"},
      {{{"stdout", "not json"}}, "定时任务列表未能读取：命令行工具的回答不是 JSON\n"},
      {{{"stdout", "{}"}}, ""},
  };
  for (const auto& [answer, want, config] : cases) {
    // Takes away the broken configuration of an earlier case, so that a case without one really
    // runs without the file.
    fs::remove_all(env.openclaw() / "openclaw.json");
    if (config) write_bytes(env.openclaw() / "openclaw.json", config);
    env.layout().set_cli_answer("cron list", answer);
    auto r = run(list_cron_jobs(env.link()));
    if (want.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->empty());
    } else {
      ASSERT_FALSE(r);
      // Compares only the beginning: for output that is not JSON more detail follows the line
      // break, and its wording is not fixed here.
      EXPECT_EQ(r.error().substr(0, want.size()), want);
    }
  }
}

TEST(CronListing, DecoderErrorTexts) {
  // The six bytes {"a":" take indices 0 to 5, so the bad byte is at 6. 0xff can never start a
  // sequence, hence a length of 1.
  EXPECT_EQ(utf8_error_text("{\"a\":\"\xff\"}"), "invalid utf-8 sequence of 1 bytes from index 6");
  // 0xe4 opens a sequence of three bytes and the text ends after two: cut off, which is reported
  // differently from wrong.
  EXPECT_EQ(utf8_error_text("ab\xe4\xb8"), "incomplete utf-8 byte sequence from index 2");
  // The same two bytes, but followed by a byte that cannot continue them, so both are counted as
  // invalid. The letter x also ends the hex escape; a letter from a to f would become part of it.
  EXPECT_EQ(utf8_error_text("a\xe4\xb8x"), "invalid utf-8 sequence of 2 bytes from index 1");
  // These bytes would encode a surrogate, which UTF-8 forbids. After 0xed the byte 0xa0 is already
  // not allowed, so only the first byte is counted.
  EXPECT_EQ(utf8_error_text("\xed\xa0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");
  // Valid text, with multi-byte characters in it, gives no error text at all.
  EXPECT_FALSE(utf8_error_text("任务 ok"));
}

TEST(CronListing, NoStoreNoToolIsTheOnlyError) {
  GatewayLayoutOptions o;
  o.launcher = false;
  AgentEnv env(o);
  ScopedEnv path("PATH", "/nonexistent");
  // A store that cannot be parsed counts as no source, and the error then speaks of the missing
  // tool and not of the store.
  write_bytes(env.store(), "{bad");
  auto r = run(list_cron_jobs(env.link()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "openclaw CLI 不可用");
}

TEST(CronListing, StoresNamedByTheConfiguration) {
  AgentEnv env;
  fs::create_directories(env.home() / "cfg");
  // Two places can name a store. The first points to a file that does not exist and is passed over
  // for the second; "~" stands for the home folder in both.
  write_bytes(env.home() / "cfg" / "oc.json",
              R"({"cron":{"storePath":"~/missing.json"},"scheduler":{"jobsPath":"~/cfg/jobs-b.json"}})");
  write_bytes(env.home() / "cfg" / "jobs-b.json", jobs_json({"named"}));
  {
    // The value is trimmed and its "~" expanded. The block ends this setting before the blank one
    // below is made.
    ScopedEnv cfg("OPENCLAW_CONFIG_PATH", "  ~/cfg/oc.json  ");
    EXPECT_EQ(ids(*run(list_cron_jobs(env.link()))), (std::vector<std::string>{"named"}));
  }
  // Blanks only: ignored; the home configuration names nothing, so its own folder's
  // cron/jobs.json is the store.
  ScopedEnv cfg("OPENCLAW_CONFIG_PATH", "   ");
  write_bytes(env.openclaw() / "openclaw.json", R"({"gateway":{}})");
  // Makes sure that the next answer can only come from the tool.
  EXPECT_FALSE(fs::exists(env.store()));
  env.layout().set_cli_answer("cron list", {{"stdout", jobs_json({"tool"})}});
  EXPECT_EQ(ids(*run(list_cron_jobs(env.link()))), (std::vector<std::string>{"tool"}));
  // The tool's canned answer is still set, so getting this id shows that a readable store goes
  // before the tool.
  write_bytes(env.store(), jobs_json({"beside-config"}));
  EXPECT_EQ(ids(*run(list_cron_jobs(env.link()))), (std::vector<std::string>{"beside-config"}));
}

// ---------------------------------------------------------------------------------------
// The job document

struct DraftCase {
  // Names the case in a failure message.
  const char* what;
  // No value and an empty text are kept apart here, yet both must count as not given: the second
  // case passes empty texts and its delivery holds only the mode.
  std::optional<std::string> at, channel, to, account;
  // Keys are in alphabetical order, as the dump writes them, since the comparison is on the text.
  const char* job;  // expected document
};

TEST(CronDocument, BuiltFromTheEditorsValues) {
  TempHome home;
  auto wx = home.path() / ".openclaw" / "openclaw-weixin";
  // Two accounts, to show that the first one is used. Its padded user id has to arrive trimmed in
  // the delivery.
  write_bytes(wx / "accounts.json", R"(["acc-1","acc-2"])");
  write_bytes(wx / "accounts" / "acc-1.json", R"({"userId":"  u1@im.wechat "})");
  // For WeChat an absent "to" and account are filled from the first account; a given "to" is kept
  // while the account is still filled in. "WeChat" in other case is left as it is and gets
  // nothing. For "tolva" the mode becomes "none", the channel is left out, and the session is the
  // desktop chat instead of an isolated one.
  const DraftCase cases[] = {
      {"cron", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       R"({"delivery":{"mode":"announce"},"name":"N","payload":{"kind":"agentTurn","message":"M"},"schedule":{"expr":"0 9 * * *","kind":"cron"},"sessionTarget":"isolated"})"},
      {"at wins", " 2025-06-01T08:00:00Z ", "", "", "",
       R"({"delivery":{"mode":"announce"},"name":"N","payload":{"kind":"agentTurn","message":"M"},"schedule":{"at":"2025-06-01T08:00:00Z","kind":"at"},"sessionTarget":"isolated"})"},
      {"wechat filled", std::nullopt, " wechat ", std::nullopt, std::nullopt,
       R"({"delivery":{"accountId":"acc-1","channel":"openclaw-weixin","mode":"announce","to":"u1@im.wechat"},"name":"N","payload":{"kind":"agentTurn","message":"M"},"schedule":{"expr":"0 9 * * *","kind":"cron"},"sessionTarget":"isolated"})"},
      {"given to kept", std::nullopt, "openclaw-weixin", "me", std::nullopt,
       R"({"delivery":{"accountId":"acc-1","channel":"openclaw-weixin","mode":"announce","to":"me"},"name":"N","payload":{"kind":"agentTurn","message":"M"},"schedule":{"expr":"0 9 * * *","kind":"cron"},"sessionTarget":"isolated"})"},
      {"case differs", std::nullopt, "WeChat", std::nullopt, std::nullopt,
       R"({"delivery":{"channel":"WeChat","mode":"announce"},"name":"N","payload":{"kind":"agentTurn","message":"M"},"schedule":{"expr":"0 9 * * *","kind":"cron"},"sessionTarget":"isolated"})"},
      {"own chat", std::nullopt, "tolva", "t1", "a1",
       R"({"delivery":{"accountId":"a1","mode":"none","to":"t1"},"name":"N","payload":{"kind":"agentTurn","message":"M"},"schedule":{"expr":"0 9 * * *","kind":"cron"},"sessionTarget":"session:desktop-chat"})"},
  };
  for (const auto& c : cases) {
    // The name, schedule and message are padded with blanks, a tab and a line break; the expected
    // documents hold them trimmed.
    auto d = build_cron_job(CronTaskFields{.name = " N ",
                                           .schedule = " 0 9 * * * ",
                                           .message = "\tM\n",
                                           .at = c.at,
                                           .channel = c.channel,
                                           .to = c.to,
                                           .account_id = c.account});
    ASSERT_TRUE(d) << c.what << ": " << d.error();
    EXPECT_EQ(d->job.dump(), c.job) << c.what;
  }
  // A time of only blanks counts as not given, so with an empty schedule there is nothing left to
  // run by.
  auto none = build_cron_job(CronTaskFields{.name = "N", .schedule = "", .message = "M", .at = " "});
  EXPECT_EQ(none.error(), "请填写 Cron 表达式或单次执行时间");
  // Name and message are both blank; the name is reported because it is checked first.
  EXPECT_EQ(build_cron_job(CronTaskFields{.name = " ", .schedule = "x", .message = " "}).error(), "任务名称不能为空");
  // The message is one ideographic space, three bytes in UTF-8, so trimming only ASCII blanks
  // would let it pass.
  EXPECT_EQ(build_cron_job(CronTaskFields{.name = "n", .schedule = "x", .message = "\u3000"}).error(),
            "任务消息不能为空");
}

TEST(CronDocument, WeixinTargetNeedsAnArrayOfTexts) {
  TempHome home;
  auto wx = home.path() / ".openclaw" / "openclaw-weixin";
  // No account file has been written yet: missing means empty, not an error.
  EXPECT_EQ(first_weixin_target("openclaw-weixin").account_id, "");
  write_bytes(wx / "accounts.json", R"(["acc", 3])");
  // One entry that is not text rejects the whole list, including the good "acc" before it.
  EXPECT_EQ(first_weixin_target("openclaw-weixin").account_id, "");
  write_bytes(wx / "accounts.json", R"([" acc "])");
  auto t = first_weixin_target("openclaw-weixin");
  // The account id is returned as written, blanks included, unlike the user id, which is trimmed.
  EXPECT_EQ(t.account_id, " acc ");
  // There is no file for this account, so the user id is empty while the account id is still
  // returned.
  EXPECT_EQ(t.user_id, "");
  // The account list is valid at this point, so the empty result comes from the channel alone.
  EXPECT_EQ(first_weixin_target("feishu").account_id, "");
  // An id that would lead out of the plug-in's folder reads no file there.
  write_bytes(home.path() / ".openclaw" / "x.json", R"({"userId":"outside"})");
  // From the accounts folder this id leads two levels up, to the x.json written above. That file
  // exists, so following the path would return "outside".
  write_bytes(wx / "accounts.json", R"(["../../x"])");
  EXPECT_EQ(first_weixin_target("openclaw-weixin").user_id, "");
}

// ---------------------------------------------------------------------------------------
// Write commands over the WebSocket

TEST(CronWrites, OverTheGateway) {
  AgentEnv env;
  env.start_gateway();
  auto link = env.link();

  // The channel is "tolva", so the sent document has mode "none", no channel, and the desktop chat
  // as its session.
  auto added = run(add_cron_task_via(
      link, CronTaskFields{.name = "Daily", .schedule = "0 9 * * *", .message = "Say hi", .channel = "tolva"}));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(
      env.sent("cron.add").at(0).dump(),
      R"({"delivery":{"mode":"none"},"name":"Daily","payload":{"kind":"agentTurn","message":"Say hi"},"schedule":{"expr":"0 9 * * *","kind":"cron"},"sessionTarget":"session:desktop-chat"})");
  EXPECT_EQ(added->name, "Daily");
  EXPECT_EQ(added->cron_expr, "0 9 * * *");
  // Later steps work on the job the gateway has just made, so they all depend on this add.
  const std::string id = added->id;
  ASSERT_FALSE(id.empty());

  // The id is padded to show that it is trimmed before it is sent. Moving from "tolva" to "qq"
  // must also change the mode to "announce" and the session to "isolated".
  auto edited = run(edit_cron_task_via(link, "  " + id + " ",
                                       CronTaskFields{.name = "Daily2",
                                                      .schedule = "",
                                                      .message = "Say bye",
                                                      .at = "2030-01-01T00:00:00Z",
                                                      .channel = "qq",
                                                      .to = "u9"}));
  ASSERT_TRUE(edited) << edited.error();
  // The patch of an edit is the whole job document, so no part of the old schedule or delivery is
  // left out of it.
  auto update = env.sent("cron.update").at(0);
  EXPECT_EQ(update["jobId"], id);
  EXPECT_EQ(
      update["patch"].dump(),
      R"({"delivery":{"channel":"qq","mode":"announce","to":"u9"},"name":"Daily2","payload":{"kind":"agentTurn","message":"Say bye"},"schedule":{"at":"2030-01-01T00:00:00Z","kind":"at"},"sessionTarget":"isolated"})");
  EXPECT_EQ(edited->schedule_kind, "at");
  EXPECT_EQ(edited->delivery_to, "u9");

  auto paused = run(set_cron_task_enabled_via(link, id, false));
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_FALSE(paused->enabled);
  // Second update in the record, after the edit. It carries only the enabled flag, so pausing does
  // not write any other field.
  EXPECT_EQ(env.sent("cron.update").at(1).dump(), Json({{"jobId", id}, {"patch", {{"enabled", false}}}}).dump());

  ASSERT_TRUE(run(run_cron_task_now_via(link, id)));
  EXPECT_EQ(env.sent("cron.run").at(0).dump(), Json({{"jobId", id}, {"mode", "force"}}).dump());
  // Listed after the forced run to see its outcome. The expected text for the last run is the one
  // for a moment ago, so this has to follow the run closely.
  auto listed = run(list_cron_jobs(link));
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).status, "ok");
  EXPECT_EQ(listed->at(0).last_run, "刚刚");

  ASSERT_TRUE(run(remove_cron_task_via(link, id)));
  EXPECT_EQ(env.sent("cron.remove").at(0).dump(), Json({{"jobId", id}}).dump());
  EXPECT_TRUE(run(list_cron_jobs(link))->empty());
  // With the gateway answering, none of these steps may have run the tool.
  EXPECT_TRUE(env.cli_argv().empty());
}

TEST(CronWrites, GatewayAnswersThatAreNoJob) {
  AgentEnv env;
  write_bytes(env.store(), jobs_json({"j1"}));
  // Add and update are accepted but return no job, and the listing is refused, so any reading back
  // has to end at the store, which holds only "j1".
  env.start_gateway(Json{{"cron", false},
                         {"methods",
                          {{"cron.add", {{"response", {{"ok", true}, {"payload", {{"ok", true}}}}}}},
                           {"cron.update", {{"response", {{"ok", true}, {"payload", {{"ok", true}}}}}}},
                           {"cron.list", {{"response", {{"ok", false}}}}},
                           {"cron.remove", {{"response", {{"ok", true}, {"payload", {{"removed", false}}}}}}}}}});
  auto link = env.link();
  // The gateway took the job: the tool is not asked to make a second one.
  auto added = run(add_cron_task_via(link, CronTaskFields{.name = "n", .schedule = "* * * * *", .message = "m"}));
  EXPECT_EQ(added.error(), "cron add 返回内容无法解析");
  // An accepted change is read back from the listing (here: the store).
  auto edited = run(
      edit_cron_task_via(link, "j1", CronTaskFields{.name = "n", .schedule = "* * * * *", .message = "m"}));
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->id, "j1");
  // The change was accepted but "gone" is not in the store, so the message has to say both:
  // updated, and not found afterwards.
  EXPECT_EQ(run(set_cron_task_enabled_via(link, "gone", true)).error(), "任务状态已更新，但未能在列表中找到最新数据");
  // An accepted removal counts as done even though the payload says that nothing was removed.
  EXPECT_TRUE(run(remove_cron_task_via(link, "j1")));
  EXPECT_TRUE(env.cli_argv().empty());
}

TEST(CronWrites, TimeOutIsNotRetriedAnErrorAnswerIs) {
  AgentEnv env;
  // Three ways to fail: an add answered only after 4000 ms, past the 2 s limit; an update during
  // which the connection drops; and a run the gateway refuses outright. Only the last is sure not
  // to have been carried out.
  env.start_gateway(
      Json{{"cron", false},
           {"methods",
            {{"cron.add", {{"delayMs", 4000}, {"response", {{"ok", true}}}}},
             {"cron.update", {{"before", Json::array({Json{{"drop", true}}})}}},
             {"cron.run", {{"response", {{"ok", false}, {"error", {{"message", "unknown method: cron.run"}}}}}}}}}});
  auto link = env.link();
  auto added = run(add_cron_task_via(link, CronTaskFields{.name = "n", .schedule = "* * * * *", .message = "m"}));
  EXPECT_EQ(added.error(), "request timeout (2s)");
  // The job may have been made after all, and a second add through the tool could leave two.
  EXPECT_TRUE(env.cli_argv().empty());
  env.layout().set_cli_answer("cron run", {{"exit", 0}});
  // A refused request may go to the tool. The id is trimmed for it as well.
  EXPECT_TRUE(run(run_cron_task_now_via(link, " j7 ")));
  EXPECT_EQ(env.cli_argv().back().dump(), R"(["cron","run","j7"])");
  // The session ends while the gateway holds the request: it may have acted.
  auto edited = run(edit_cron_task_via(link, "j7", CronTaskFields{.name = "n", .schedule = "x", .message = "m"}));
  EXPECT_EQ(edited.error(), "WebSocket disconnected");
  // Still the one run from above, so the edit was not repeated through the tool.
  EXPECT_EQ(env.cli_argv().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Write commands through the tool, the gateway down

TEST(CronWrites, ThroughTheToolWithTheGatewayDown) {
  AgentEnv env;
  auto wx = env.openclaw() / "openclaw-weixin";
  write_bytes(wx / "accounts.json", R"(["acc-1"])");
  write_bytes(wx / "accounts" / "acc-1.json", R"({"userId":"u1@im.wechat"})");
  // No gateway has been started and no answer is canned, so the fake tool itself changes the job
  // store and the steps build on each other.
  auto link = env.link();

  // The alias "weixin" must reach the tool as "openclaw-weixin", with recipient and account filled
  // in from the files above, the same as in the job document.
  auto added = run(add_cron_task_via(
      link, CronTaskFields{.name = " Daily ", .schedule = "0 9 * * *", .message = "Say hi", .channel = "weixin"}));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(
      env.cli_argv().at(0).dump(),
      R"(["cron","add","--name","Daily","--cron","0 9 * * *","--channel","openclaw-weixin","--to","u1@im.wechat","--account","acc-1","--message","Say hi","--json"])");
  EXPECT_EQ(added->delivery_channel, "openclaw-weixin");
  const std::string id = added->id;

  // Both a schedule and a time are given; the time wins, so the command has --at and no --cron.
  auto edited = run(edit_cron_task_via(link, id,
                                       CronTaskFields{.name = "Daily",
                                                      .schedule = "0 9 * * *",
                                                      .message = "Say bye",
                                                      .at = "2030-01-01T00:00:00Z",
                                                      .channel = "tolva"}));
  ASSERT_TRUE(edited) << edited.error();
  // The command does not ask for JSON. The edited task is read back from the store instead: the
  // next run in the record, at index 2, is already the disable.
  EXPECT_EQ(env.cli_argv().at(1).dump(), Json({"cron", "edit", id, "--name", "Daily", "--at", "2030-01-01T00:00:00Z",
                                               "--channel", "tolva", "--message", "Say bye"})
                                             .dump());
  EXPECT_EQ(edited->message, "Say bye");

  auto paused = run(set_cron_task_enabled_via(link, id, false));
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_FALSE(paused->enabled);
  // Pausing is a command of its own for the tool, where the gateway takes an update with a flag.
  EXPECT_EQ(env.cli_argv().at(2).dump(), Json({"cron", "disable", id}).dump());

  ASSERT_TRUE(run(run_cron_task_now_via(link, id)));
  EXPECT_EQ(env.cli_argv().at(3).dump(), Json({"cron", "run", id}).dump());
  ASSERT_TRUE(run(remove_cron_task_via(link, id)));
  EXPECT_EQ(env.cli_argv().at(4).dump(), Json({"cron", "rm", id}).dump());
  EXPECT_TRUE(run(list_cron_jobs(link))->empty());
  // Holds for each run in this test, not just the listing.
  for (auto& c : env.layout().cli_calls()) EXPECT_EQ(c["stdin"], "null");
}

TEST(CronWrites, ToolFailuresAndRefusals) {
  AgentEnv env;
  auto link = env.link();
  // Set for "cron" alone, this answer serves every subcommand. The messages below name the
  // subcommand that failed and quote the trimmed stderr.
  env.layout().set_cli_answer("cron", {{"exit", 1}, {"stderr", "  Error: nope \n"}});
  // Makes a fresh call each time, so it meets whatever answer is set at that moment.
  auto add = [&] { return run(add_cron_task_via(link, CronTaskFields{.name = "n", .schedule = "x", .message = "m"})); };
  EXPECT_EQ(add().error(), "cron add 失败: Error: nope");
  EXPECT_EQ(run(edit_cron_task_via(link, "j", CronTaskFields{.name = "n", .schedule = "x", .message = "m"})).error(),
            "cron edit 失败: Error: nope");
  EXPECT_EQ(run(set_cron_task_enabled_via(link, "j", true)).error(), "cron enable 失败: Error: nope");
  EXPECT_EQ(run(set_cron_task_enabled_via(link, "j", false)).error(), "cron disable 失败: Error: nope");
  EXPECT_EQ(run(remove_cron_task_via(link, "j")).error(), "cron rm 失败: Error: nope");
  EXPECT_EQ(run(run_cron_task_now_via(link, "j")).error(), "cron run 失败: Error: nope");

  // The tool ended well but did not print JSON. Only the start of the message is compared, as the
  // parser's own words follow it.
  env.layout().set_cli_answer("cron", {{"stdout", "Added job\n"}});
  EXPECT_EQ(add().error().rfind("解析响应失败: ", 0), 0u);
  // Valid JSON, but a cron schedule without an expression does not make a job.
  env.layout().set_cli_answer("cron", {{"stdout", R"({"id":"x","schedule":{"kind":"cron"}})"}});
  EXPECT_EQ(add().error(), "cron add 返回内容无法解析");
  // A schedule given as plain text is accepted, and a job without an id gets a made-up one.
  env.layout().set_cli_answer("cron", {{"stdout", R"({"schedule":"0 * * * *"})"}});
  EXPECT_EQ(add()->id, "task_0");
  // The edit went through but the job is not listed afterwards.
  env.layout().set_cli_answer("cron", {{"exit", 0}});
  // The more specific answer goes before the general one, so the edit succeeds while the listing
  // stays empty.
  env.layout().set_cli_answer("cron list", {{"stdout", R"({"jobs":[]})"}});
  EXPECT_EQ(run(edit_cron_task_via(link, "j", CronTaskFields{.name = "n", .schedule = "x", .message = "m"})).error(),
            "任务已更新，但未能在列表中找到最新数据");

  // Compared again at the end, to show that none of the refused ids led to a run.
  const std::size_t calls = env.cli_argv().size();
  // Ids the tool would take for options never reach it; blank ids are refused first.
  for (auto r : {run(remove_cron_task_via(link, "--all")), run(run_cron_task_now_via(link, " -x"))})
    EXPECT_EQ(r.error().rfind("任务 ID 不能以 \"-\" 开头: -", 0), 0u) << r.error();
  // The message shows the id after trimming, which is why " -x" and "--all" can share one expected
  // beginning in the loop above.
  EXPECT_EQ(run(set_cron_task_enabled_via(link, "-x", true)).error(), "任务 ID 不能以 \"-\" 开头: -x");
  EXPECT_EQ(run(remove_cron_task_via(link, " \t ")).error(), "任务 ID 不能为空");
  // Name, schedule and message are blank too; the id is reported because it is checked before
  // them.
  EXPECT_EQ(run(edit_cron_task_via(link, " ", CronTaskFields{.name = "", .schedule = "", .message = ""})).error(),
            "任务 ID 不能为空");
  EXPECT_EQ(env.cli_argv().size(), calls);
}

TEST(CronWrites, NoGatewayNoTool) {
  GatewayLayoutOptions o;
  o.launcher = false;
  AgentEnv env(o);
  ScopedEnv path("PATH", "/nonexistent");
  auto link = env.link();
  const std::string none = "openclaw CLI 不可用";
  // The fields are valid, so the error comes from the missing tool and not from the checks on the
  // input. A write needs the gateway or the tool; without both, each command returns this same
  // text.
  EXPECT_EQ(run(add_cron_task_via(link, CronTaskFields{.name = "n", .schedule = "x", .message = "m"})).error(), none);
  EXPECT_EQ(run(edit_cron_task_via(link, "j", CronTaskFields{.name = "n", .schedule = "x", .message = "m"})).error(),
            none);
  EXPECT_EQ(run(set_cron_task_enabled_via(link, "j", true)).error(), none);
  EXPECT_EQ(run(remove_cron_task_via(link, "j")).error(), none);
  EXPECT_EQ(run(run_cron_task_now_via(link, "j")).error(), none);
}

}  // namespace
}  // namespace tolva::test
