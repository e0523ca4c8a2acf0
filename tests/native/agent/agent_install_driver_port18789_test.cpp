// Channel installation, the binding check and resets, and a skill's whole round through
// tolva-driver: the fake npx as ~/.tolva/bin/npx, the skill hub as a loopback fixture, the
// fake gateway on the real port. One at a time (port 18789).

#include <sys/stat.h>

#include <algorithm>

#include "agent_test_util.hpp"
#include "driver_client.hpp"
#include "fake_npx.hpp"
#include "gateway/process_control.hpp"
#include "http_fixture.hpp"

namespace tolva::test {
namespace {

Json ok(Json reply) {
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["value"];
}

class AgentInstallPort18789 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use by another program";
    write_bytes(config(), Json{{"gateway", {{"auth", {{"token", kAgentToken}}}, {"port", 18789}}}}.dump(2));
    env_.layout().set_cli_answer("config file", {{"exit", 1}});
  }
  void TearDown() override {
    env_.layout().kill_gateways();
    wait_until([] { return !probe_port(kGatewayPort, 100ms); }, 5s);
  }
  fs::path config() const { return env_.openclaw() / "openclaw.json"; }
  DriverClient driver(const HttpFixture& hub) {
    return DriverClient({"--no-setup"}, {{"XDG_STATE_HOME", (env_.home() / "state").string()},
                                         {"TOLVA_CLAWHUB_URL", hub.origin()},
                                         {"TOLVA_NPM_REGISTRY_URL", "http://127.0.0.1:9/mirror"}});
  }
  std::vector<std::string> gateway_methods() {
    std::vector<std::string> out;
    for (auto& l : env_.layout().gateway_log())
      if (l["kind"] == "in" && l.contains("json") && l["json"].contains("method")) out.push_back(l["json"]["method"]);
    return out;
  }

  GatewayPortLock port_lock_;
  AgentEnv env_;
  FakeNpx npx_{env_.home() / ".tolva" / "bin"};
};

TEST_F(AgentInstallPort18789, AChannelIsInstalledCheckedAndReset) {
  npx_.answer("-y @larksuite/openclaw-lark install", {{"steps",
                                                       {{{"out", "\x1b[1m扫码绑定飞书\x1b[0m\n"}},
                                                        {{"out", "https://open.feishu.cn/qr/abc\n"}},
                                                        {{"sleepMs", 300}},
                                                        {{"err", "y\n"}},
                                                        {{"out", "飞书绑定完成\n"}}}}});
  HttpFixture hub(Json::array());
  auto d = driver(hub);
  auto before_tolva = read_bytes(env_.home() / ".tolva" / "tolva.json");

  ok(d.call("reset_channel_install", {{"channel", "feishu"}}));
  ok(d.call("install_channel", {{"channel", "feishu"}, {"onEvent", {{"__channel", 7}}}}, "main", 30s));
  std::vector<std::string> msgs;
  for (auto& m : d.channel_messages(7)) msgs.push_back(m.dump());
  EXPECT_EQ(msgs, (std::vector<std::string>{
                      R"({"line":"$ npx -y @larksuite/openclaw-lark install","qr_url":null})",
                      R"({"line":"扫码绑定飞书","qr_url":null})",
                      R"({"line":"https://open.feishu.cn/qr/abc","qr_url":"https://open.feishu.cn/qr/abc"})",
                      R"({"line":"飞书绑定完成","qr_url":null})"}));
  // The messages reached the page before the answer.
  std::size_t last_message = 0, answer = 0;
  auto lines = d.raw_lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(R"("channel":7)") != std::string::npos) last_message = i;
    if (lines[i].find(R"("ok":true,"value":null)") != std::string::npos) answer = i;
  }
  EXPECT_LT(last_message, answer);
  EXPECT_EQ(d.call("install_channel", {{"channel", "feishu"}, {"onEvent", 3}})["ok"], false);
  EXPECT_EQ(d.call("install_channel", {{"channel", "lark"}, {"onEvent", {{"__channel", 8}}}})["error"],
            "不支持的通道: lark");

  EXPECT_EQ(ok(d.call("check_channel_bound", {{"channel", "feishu"}})), false);
  // What the installer would have written.
  auto doc = Json::parse(read_bytes(config()));
  doc["channels"]["feishu"] = {{"appId", "cli_x"}};
  doc["plugins"] = {{"entries", {{"openclaw-lark", {{"enabled", true}}}}},
                    {"installs", {{"openclaw-lark", {{"v", 1}}}}}};
  write_bytes(config(), doc.dump());
  write_bytes(env_.openclaw() / "extensions" / "openclaw-lark" / "index.js", "x");
  EXPECT_EQ(ok(d.call("check_channel_bound", {{"channel", "feishu"}})), true);
  EXPECT_EQ(ok(d.call("check_channel_bound", {{"channel", "wechat"}})), false);

  ok(d.call("reset_feishu_install", {{"ignored", 1}}));
  EXPECT_EQ(read_bytes(config()),
            pretty(Json{{"channels", Json::object()},
                        {"gateway", {{"auth", {{"token", kAgentToken}}}, {"port", 18789}}},
                        {"plugins", {{"entries", Json::object()}, {"installs", Json::object()}}}}));
  EXPECT_FALSE(fs::exists(env_.openclaw() / "extensions" / "openclaw-lark"));
  EXPECT_EQ(ok(d.call("check_channel_bound", {{"channel", "feishu"}})), false);
  EXPECT_EQ(d.call("reset_channel_install", {{"channel", "weixin"}})["error"], "不支持的通道: weixin");
  EXPECT_EQ(d.call("reset_channel_install", Json::object())["error"],
            "command reset_channel_install missing required key channel");
  // The settings file is not a document these commands touch.
  EXPECT_EQ(read_bytes(env_.home() / ".tolva" / "tolva.json"), before_tolva);
  EXPECT_EQ(d.finish(), 0);
}

TEST_F(AgentInstallPort18789, ASkillIsSearchedInstalledListedAndRemoved) {
  HttpFixture hub(Json::array({{{"method", "GET"},
                                {"path", "/api/v1/search?q=weather&limit=5"},
                                {"body", R"({"results":[{"slug":"weather","displayName":"Weather","score":3}]})"}}}));
  npx_.answer("clawhub@latest install", {{"steps", {{{"out", "Installed weather\n"}}}}});
  env_.layout().set_gateway_script(
      {{"token", kAgentToken},
       {"methods",
        {{"skills.status",
          {{"response", {{"ok", true}, {"payload", {{"skills", {{{"name", "weather"}, {"source", "managed"}}}}}}}}}},
         {"skills.update", {{"response", {{"ok", true}}}}}}}});
  auto d = driver(hub);

  auto found = ok(d.call("search_clawhub_skills", {{"query", "weather"}, {"limit", 5}}));
  EXPECT_EQ(
      found.dump(),
      R"([{"display_name":"Weather","score":3.0,"slug":"weather","summary":"","updated_at":null,"version":null}])");
  EXPECT_FALSE(hub.requests()[0]["headers"].contains("authorization"));

  // Anonymous, then with a token.
  ok(d.call("install_clawhub_skill", {{"slug", "weather"}, {"onEvent", {{"__channel", 1}}}}, "main", 30s));
  auto anon = d.channel_messages(1);
  ASSERT_EQ(anon.size(), 4u);
  EXPECT_EQ(anon[0]["line"], "⚠ 未配置 ClawHub Token，匿名安装可能因频率限制失败");
  EXPECT_EQ(anon[3].dump(), R"({"done":true,"line":"✓ 安装完成","status":"success"})");

  EXPECT_TRUE(ok(d.call("get_clawhub_token")).is_null());
  ok(d.call("set_clawhub_token", {{"token", " hub-token-0123456789 "}}));
  EXPECT_EQ(ok(d.call("get_clawhub_token")), "hub-token-0123456789");
  ok(d.call("install_clawhub_skill", {{"slug", "weather"}, {"onEvent", {{"__channel", 2}}}}, "main", 30s));
  auto with_token = d.channel_messages(2);
  ASSERT_EQ(with_token.size(), 5u);
  EXPECT_EQ(with_token[0]["line"], "$ npx clawhub@latest login --token hub-***");
  EXPECT_EQ(with_token[1]["line"], "✓ ClawHub 登录成功");
  auto calls = npx_.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["argv"].dump(), R"(["clawhub@latest","login","--token","hub-token-0123456789"])");
  EXPECT_EQ(calls[2]["env"]["npm_config_registry"], "http://127.0.0.1:9/mirror");
  ok(d.call("search_clawhub_skills", {{"query", "weather"}, {"limit", 5}}));
  EXPECT_EQ(hub.requests()[1]["headers"]["authorization"], "Bearer hub-token-0123456789");
  // The token is in no line the driver saw but the answers that carry it on purpose.
  for (auto& l : d.raw_lines())
    if (l.find("hub-token-0123456789") != std::string::npos) {
      EXPECT_NE(l.find(R"("value":"hub-token-0123456789")"), std::string::npos) << l;
    }

  EXPECT_EQ(d.call("list_installed_skills")["error"], "网关未连接，无法获取技能列表");
  ok(d.call("start_gateway", Json::object(), "main", 60s));
  ok(d.call("connect_gateway", Json::object(), "main", 15s));
  auto listed = ok(d.call("list_installed_skills"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "weather");

  ok(d.call("uninstall_skill", {{"slug", "Weather"}}));
  EXPECT_EQ(npx_.calls().back()["argv"].dump(), R"(["clawhub@latest","uninstall","weather"])");
  auto methods = gateway_methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "skills.update"), 1);
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace tolva::test
