// The agent commands end to end through tolva-driver: the fake gateway installed as the
// gateway package and started on the real port, the fake tool as the launcher, and the
// configuration documents of a temporary HOME. One at a time (port 18789).

#include <unistd.h>

#include "driver_client.hpp"
#include "gateway/process_control.hpp"
#include "agent_test_util.hpp"

namespace tolva::test {
namespace {

// Runs the agent commands against a fake gateway on its fixed port, with a fake tool and a
// temporary home. Set-up writes the configuration and the gateway's script, and tear-down kills
// the gateways and waits for the port to close. One test plays the same task round twice, first
// over the socket and then, with the gateway stopped, through the tool. The other never starts the
// gateway and checks what the commands read and write in files.
class AgentPort18789 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test talks to a foreign program on the port;
    // tear-down still runs.
    ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use by another program";
    // The token must match the one in the gateway's script below. Only feishu has an `allowFrom`
    // list; qq has none, which the delivery target checks rely on.
    write_bytes(env_.openclaw() / "openclaw.json",
                Json{{"gateway", {{"auth", {{"token", kAgentToken}}}, {"port", 18789}}},
                     {"channels",
                      {{"feishu", {{"appId", "cli_a"}, {"allowFrom", {"ou_1"}}}}, {"qq", {{"appId", "q"}}}}}}
                    .dump(2));
    env_.layout().set_gateway_script(Json{{"token", kAgentToken}, {"cron", true}});
    env_.layout().set_cli_answer("config file", {{"exit", 1}});
  }
  void TearDown() override {
    env_.layout().kill_gateways();
    // The next test's set-up fails if the port still answers, so wait for it to close, for at most
    // 5 seconds.
    wait_until([] { return !probe_port(kGatewayPort, 100ms); }, 5s);
  }

  // Without setup the driver starts nothing by itself, and each test starts what it needs. The
  // state folder and the cron store both point into the test's own environment.
  DriverClient driver() {
    return DriverClient({"--no-setup"}, {{"XDG_STATE_HOME", (env_.home() / "state").string()},
                                         {"FAKE_OPENCLAW_CRON_STORE", env_.store().string()}});
  }
  // The subcommands of the tool's `cron` calls, in call order; its other calls are left out.
  std::vector<std::string> cron_runs() {
    std::vector<std::string> out;
    for (auto& a : env_.cli_argv())
      if (a[0] == "cron") out.push_back(a[1]);
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the port lock is held for as long
  // as the environment exists.
  GatewayPortLock port_lock_;
  AgentEnv env_;
};

// A failed reply is recorded with its full text but does not stop the test; the value returned is
// then null if the reply has none.
Json ok(Json reply) {
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["value"];
}

// Add, list, edit, pause, run and remove one task; the answers are the same either way.
void task_round(DriverClient& d, const std::string& name) {
  // `account_id` is sent beside a null `accountId`; the record expected below has an empty
  // `deliveryAccountId`, so the first spelling must have no effect.
  auto added = ok(d.call("add_cron_task", {{"name", name},
                                           {"schedule", "0 9 * * *"},
                                           {"message", "早安"},
                                           {"at", nullptr},
                                           {"channel", "feishu"},
                                           {"to", "ou_1"},
                                           {"accountId", nullptr},
                                           {"account_id", "ignored"}}));
  const std::string id = added["id"];
  EXPECT_EQ(added["deliveryChannel"], "feishu");
  // The record reaches the page with its fourteen keys in order.
  bool ordered = false;
  // Key order is checked on the raw output text, as a parsed object need not keep it. The match
  // stops before the value of `createdAt`, which differs from run to run.
  for (auto& l : d.raw_lines())
    ordered = ordered ||
              l.find(R"({"id":")" + id + R"(","name":")" + name +
                     R"(","schedule":"0 9 * * *","scheduleKind":"cron","cronExpr":"0 9 * * *","atIso":"",)"
                     R"("message":"早安","deliveryChannel":"feishu","deliveryAccountId":"","deliveryTo":"ou_1",)"
                     R"("enabled":true,"lastRun":"未运行","status":"running","createdAt":)") != std::string::npos;
  EXPECT_TRUE(ordered);

  auto listed = ok(d.call("list_cron_tasks"));
  // Exactly one task means the store was empty before the round, so each round has to remove what
  // it added. A failure here leaves only this function, not the calling test.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);

  // The id is sent with spaces around it and must still find the task. An empty schedule together
  // with `at` turns the cron task into one for a single time.
  auto edited = ok(d.call(
      "edit_cron_task",
      {{"id", " " + id + " "}, {"name", name}, {"schedule", ""}, {"message", "晚安"}, {"at", "2030-01-01T00:00:00Z"}}));
  EXPECT_EQ(edited["scheduleKind"], "at");
  EXPECT_EQ(edited["atIso"], "2030-01-01T00:00:00Z");
  EXPECT_EQ(edited["message"], "晚安");

  auto paused = ok(d.call("set_cron_task_enabled", {{"id", id}, {"enabled", false}}));
  EXPECT_EQ(paused["enabled"], false);
  // A text in place of the boolean is refused. It must not reach the tool either: the calls listed
  // after the second round hold a single `disable`.
  EXPECT_EQ(d.call("set_cron_task_enabled", {{"id", id}, {"enabled", "no"}})["ok"], false);

  // The task is still paused here, and running it by hand must work all the same.
  EXPECT_TRUE(ok(d.call("run_cron_task_now", {{"id", id}})).is_null());
  EXPECT_EQ(ok(d.call("list_cron_tasks"))[0]["status"], "ok");
  EXPECT_TRUE(ok(d.call("remove_cron_task", {{"id", id}})).is_null());
  EXPECT_TRUE(ok(d.call("list_cron_tasks")).empty());
}

TEST_F(AgentPort18789, TasksOverTheGatewayThenThroughTheTool) {
  auto d = driver();
  ok(d.call("start_gateway", Json::object(), "main", 60s));
  ok(d.call("connect_gateway", Json::object(), "main", 15s));
  ASSERT_EQ(ok(d.call("gateway_ws_status")), true);

  task_round(d, "over the socket");
  // No `cron` call to the tool so far shows that the whole first round went over the socket.
  EXPECT_TRUE(cron_runs().empty());

  ok(d.call("stop_gateway", Json::object(), "main", 30s));
  // The second round may begin only once the driver has noticed the lost connection, or its calls
  // could still be meant for the socket.
  ASSERT_TRUE(d.wait_event("tolva:ws-disconnected", 5s));
  task_round(d, "through the tool");
  // One entry for each change that was accepted; listing the tasks makes no `cron` call.
  EXPECT_EQ(cron_runs(), (std::vector<std::string>{"add", "edit", "disable", "run", "rm"}));

  auto missing = d.call("add_cron_task", {{"name", "x"}, {"message", "y"}});
  EXPECT_EQ(missing["error"], "command add_cron_task missing required key schedule");
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(AgentPort18789, DeliveryChannelsPersonaAndHeartbeat) {
  // This job is the only source of a qq target, since the configuration names none, so `q-task`
  // below must come from the store.
  write_bytes(env_.store(), R"({"jobs":[{"id":"t","schedule":"x","delivery":{"channel":"qq","to":"q-task"}}]})");
  auto d = driver();
  EXPECT_EQ(ok(d.call("list_available_delivery_channels")).dump(),
            R"([{"id":"tolva","name":"Tolva"},{"id":"feishu","name":"飞书"},{"id":"qq","name":"QQ"}])");
  EXPECT_EQ(ok(d.call("list_delivery_targets", {{"channel", " feishu "}})).dump(), R"([{"id":"ou_1","name":"ou_1"}])");
  EXPECT_EQ(ok(d.call("list_delivery_targets", {{"channel", "qq"}})).dump(), R"([{"id":"q-task","name":"q-task"}])");
  EXPECT_EQ(
      ok(d.call("get_channels_status")).dump(),
      R"([{"configured":true,"id":"feishu"},{"configured":false,"id":"wechat"},{"configured":false,"id":"dingtalk"},{"configured":true,"id":"qq"}])");

  // Persona files: the nine, a write with a backup, read back, history, delete.
  auto files = ok(d.call("list_workspace_md_files"));
  ASSERT_EQ(files.size(), 9u);
  EXPECT_EQ(files[5]["name"], "HEARTBEAT.md");
  ok(d.call("write_workspace_md", {{"name", "IDENTITY.md"}, {"content", "# 我是谁"}}));
  // The first write had no earlier file to back up, so two writes leave one history entry, holding
  // the first text.
  ok(d.call("write_workspace_md", {{"name", "IDENTITY.md"}, {"content", "# 新的我"}}));
  EXPECT_EQ(ok(d.call("read_workspace_md", {{"name", "IDENTITY.md"}}))["content"], "# 新的我");
  auto history = ok(d.call("list_workspace_md_history", {{"name", "IDENTITY.md"}}));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(read_bytes(history[0]["path"].get<std::string>()), "# 我是谁");
  auto backup = ok(
      d.call("read_workspace_md_backup", {{"name", "IDENTITY.md"}, {"timestamp", history[0]["timestamp"]}}));
  EXPECT_EQ(backup["content"], "# 我是谁");
  EXPECT_EQ(backup["path"], history[0]["path"]);
  // A backup is picked by its integer timestamp; the path from the same history entry is refused
  // as the wrong type.
  EXPECT_EQ(d.call("read_workspace_md_backup", {{"name", "IDENTITY.md"}, {"timestamp", history[0]["path"]}})["error"],
            "invalid args `timestamp` for command `read_workspace_md_backup`: invalid type: string \"" +
                history[0]["path"].get<std::string>() + "\", expected i64");
  ok(d.call("delete_workspace_md", {{"name", "IDENTITY.md"}}));
  EXPECT_EQ(ok(d.call("read_workspace_md", {{"name", "IDENTITY.md"}}))["exists"], false);
  // Deleting makes a backup too: one from the second write and one from the delete give 2.
  EXPECT_EQ(ok(d.call("list_workspace_md_history", {{"name", "IDENTITY.md"}})).size(), 2u);
  EXPECT_EQ(d.call("read_workspace_md", {{"name", "../x"}})["error"], "不允许编辑的文件名: ../x");

  // Heartbeat lines of the gateway's log folder, newest first. The file's name sorts after
  // any the gateway writes, so the newest lines are this test's own.
  const fs::path logs = "/tmp/openclaw";
  std::error_code ec;
  fs::create_directories(logs, ec);
  // The folder lies outside the temporary home, so the process id keeps test runs at the same time
  // from sharing a file.
  const fs::path mine = logs / ("openclaw-~agent-test-" + std::to_string(::getpid()) + ".log");
  std::string text;
  // The three lines carry the same time, so only their place in the file can order them: the last
  // counts as newest, and a limit of 2 drops `heartbeat ok`.
  for (const char* msg : {"heartbeat ok", "heartbeat failed", "heartbeat sent"})
    text += Json{{"0", "gateway/heartbeat"}, {"2", msg}, {"time", "2026-03-24T10:00:00Z"}}.dump() + "\n";
  write_bytes(mine, text);
  auto beats = ok(d.call("list_heartbeat_logs", {{"limit", 2}}));
  fs::remove(mine, ec);
  EXPECT_EQ(
      beats.dump(),
      R"([{"label":"心跳 · heartbeat sent","ok":true,"time":"2026-03-24T10:00:00Z"},{"label":"心跳 · heartbeat failed","ok":false,"time":"2026-03-24T10:00:00Z"}])");
  // A limit must be a whole number that is not negative; -1 and 1.5 are both refused.
  EXPECT_EQ(d.call("list_heartbeat_logs", {{"limit", -1}})["ok"], false);
  EXPECT_EQ(d.call("list_heartbeat_logs", {{"limit", 1.5}})["ok"], false);
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace tolva::test
