// The provider set-up as the management page drives it, through tolva-driver, with the
// fake gateway started by start_gateway on the real port and a loopback server as the
// provider's API. These tests run one at a time (CTest resource lock "port18789").

#include <gtest/gtest.h>

#include "config_test_util.hpp"
#include "driver_client.hpp"
#include "fake_gateway.hpp"
#include "gateway_test_util.hpp"
#include "http_fixture.hpp"

namespace tolva::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "config-flow-token-9a1e";
constexpr const char* kKey = "sk-loopback-7f3d9c";

// Each test gets a private home, an installed fake gateway and one shared token, written both to
// the configuration and to the fake gateway's script. The base class must set up first, because it
// creates the .openclaw folder that write_config writes into.
class ConfigFlowPort18789 : public ConfigHome {
 protected:
  void SetUp() override {
    ConfigHome::SetUp();
    ASSERT_FALSE(probe_port(18789, 300ms)) << "port 18789 is in use by another program";
    // As start_gateway leaves it, so that only the provider commands change the document.
    write_config(Json{{"gateway",
                       {{"auth", {{"token", kToken}}},
                        {"controlUi", {{"allowInsecureAuth", true}}},
                        {"mode", "local"},
                        {"port", 18789}}}}
                     .dump(2) +
                 "\n");
    layout_.set_gateway_script(Json{{"token", kToken}});
  }
  // Killing is not enough: the port can stay open for a moment, and the next test's SetUp fails if
  // it still finds a listener. The wait ends after at most 5 s, and port_lock_ is still held
  // meanwhile.
  void TearDown() override {
    layout_.kill_gateways();
    wait_until([] { return !probe_port(18789, 100ms); }, 5s);
  }

  // Every request frame the fake gateway received for `method`.
  std::vector<Json> received(const std::string& method) {
    // Reads the gateway's log from its beginning on each call, so counts are cumulative within a
    // test. A second config.set anywhere before a check would raise the size from 1 to 2.
    std::vector<Json> out;
    for (auto& l : layout_.gateway_log())
      if (l["kind"] == "in" && l.contains("json") && l["json"]["method"] == method) out.push_back(l["json"]);
    return out;
  }

  // Members are destroyed in reverse order, so the lock is released last, after the layout and the
  // environment are gone. The home already exists here because it belongs to the base class, which
  // is why state_ can use home().
  GatewayPortLock port_lock_;
  ScopedEnv state_{"XDG_STATE_HOME", (home() / "state").string()};
  GatewayLayout layout_;
};

// Unwraps a successful reply to its value. On failure the whole reply is printed, so the driver's
// error text shows up in the test output.
Json ok(const Json& reply) {
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  return reply["value"];
}

TEST_F(ConfigFlowPort18789, CustomProviderAddedCheckedSwitchedAndRemoved) {
  // The provider knows two routes: the POST serves the key check and the GET serves the model
  // list. The base passed to the commands already ends in /v1.
  HttpFixture provider(Json::array({
      Json{{"method", "POST"}, {"path", "/v1/chat/completions"}, {"body", R"({"choices":[]})"}},
      Json{
          {"method", "GET"}, {"path", "/v1/models"}, {"body", R"({"object":"list","data":[{"id":"m1"},{"id":"m2"}]})"}},
  }));
  const std::string base = provider.url("/v1");
  // The driver's state goes to home()/state, the folder that is searched for the key at the end of
  // the test.
  DriverClient d({"--no-setup"}, {{"XDG_STATE_HOME", (home() / "state").string()}});
  ok(d.call("start_gateway", Json::object(), "mgnt", 60s));
  ok(d.call("connect_gateway", Json::object(), "mgnt", 15s));
  ASSERT_EQ(ok(d.call("gateway_ws_status")), true);

  // The page checks the key and lists the models before it saves anything.
  EXPECT_EQ(ok(d.call("validate_api_key",
                      {{"apiType", "openai"}, {"baseUrl", base + "/"}, {"apiKey", kKey}, {"model", "m1"}}, "mgnt")),
            nullptr);
  auto listed = ok(d.call("fetch_custom_models", {{"baseUrl", base}, {"apiKey", kKey}}, "mgnt"));
  EXPECT_EQ(listed["baseUrl"], base);
  EXPECT_EQ(listed["models"]["data"][1]["id"], "m2");
  // Without `model` the command is refused by name of the missing key.
  EXPECT_EQ(d.call("validate_api_key", {{"apiType", "openai"}, {"baseUrl", base}, {"apiKey", kKey}})["error"],
            "command validate_api_key missing required key model");

  ok(d.call("add_model_provider",
            {{"provider", "custom"},
             {"apiKey", kKey},
             {"models", {"m1", "m2"}},
             {"customBaseUrl", base},
             {"customModelId", "m1"},
             {"customApiType", "openai"}},
            "mgnt"));
  // The page sends the provider as `custom`, but the entry gets this name. It is the prefix of the
  // model keys (custom-127/m1) and of the credential profile (custom-127:default).
  const std::string name = "custom-127";
  auto applied = received("config.apply");
  ASSERT_EQ(applied.size(), 1u);
  // The gateway is sent the whole document as text without the file's final newline, hence the
  // comparison with one character cut off.
  const std::string on_disk = config_text();
  EXPECT_EQ(applied[0]["params"], Json({{"raw", on_disk.substr(0, on_disk.size() - 1)}}));

  auto status = ok(d.call("get_models_status", Json::object(), "mgnt"));
  EXPECT_EQ(status.dump(),
            Json::parse(R"({"models":[{"available":true,"is_current":true,"is_default":true,"key":"custom-127/m1"},)"
                        R"({"available":true,"is_current":false,"is_default":false,"key":"custom-127/m2"}],)"
                        R"("resolved_model":"custom-127/m1"})")
                .dump());
  // The driver's line keeps the record's field order.
  auto raw = d.raw_lines();
  // Json sorts members by name, so a parsed reply cannot show the order the driver wrote. The raw
  // output line can.
  EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](const std::string& l) {
    return l.find(R"({"key":"custom-127/m1","available":true,"is_default":true,"is_current":true})") !=
           std::string::npos;
  }));
  EXPECT_EQ(ok(d.call("get_provider_api_key", {{"provider", name}}, "mgnt")), kKey);

  ok(d.call("set_primary_model", {{"model", name + "/m2"}}, "mgnt"));
  // Changing the primary model sends one key and its value, not the whole document as config.apply
  // does.
  auto set = received("config.set");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["params"], Json({{"key", "agents.defaults.model"}, {"value", name + "/m2"}}));

  ok(d.call("remove_model", {{"model", name + "/m1"}}, "mgnt"));
  const std::string entry_m2 =
      R"({"compat":{"supportsUsageInStreaming":true},"contextWindow":131072,"cost":{"input":0,"output":0},"id":"m2","input":["text"],"maxTokens":65536,"name":"m2","reasoning":false})";
  const std::string entry_m1 =
      R"({"compat":{"supportsUsageInStreaming":true},"contextWindow":131072,"cost":{"input":0,"output":0},"id":"m1","input":["text"],"maxTokens":65536,"name":"m1","reasoning":false})";
  // The starting document plus what the commands left: m2 is primary and the only configured
  // model, since m1 was removed from agents.defaults.models. The gateway block must come through
  // unchanged.
  Json expected = Json::parse(R"({"agents":{"defaults":{"model":"custom-127/m2","models":{"custom-127/m2":{}}}},
      "auth":{"profiles":{"custom-127:default":{"mode":"api_key","provider":"custom-127"}}},
      "gateway":{"auth":{"token":")" +
                              std::string(kToken) +
                              R"("},"controlUi":{"allowInsecureAuth":true},"mode":"local","port":18789}})");
  // The provider keeps both its model entries: removing a model only prunes the
  // provider once no configured model uses it.
  expected["models"]["providers"][name] = {{"api", "openai-completions"},
                                           {"baseUrl", base},
                                           {"models", Json::array({Json::parse(entry_m1), Json::parse(entry_m2)})}};
  EXPECT_EQ(config_text(), expected.dump(2) + "\n");
  EXPECT_EQ(auth_text(),
            Json({{"profiles", {{name + ":default", {{"key", kKey}, {"provider", name}, {"type", "api_key"}}}}},
                  {"usageStats", Json::object()},
                  {"version", 1}})
                    .dump(2) +
                "\n");
  // The credential file holds the key in plain text, so only its owner may read or write it.
  // mode_of also keeps the setuid, setgid and sticky bits, so those must be clear too.
  EXPECT_EQ(mode_of(auth_file()), 0600u);
  EXPECT_TRUE(received("config.set").size() == 1u);  // remove_model tells the gateway nothing

  // Removing the last model of the provider takes the provider entry with it.
  ok(d.call("remove_model", {{"model", name + "/m2"}}, "mgnt"));
  // With m2 gone too, `models` disappears as a whole, while agents.defaults stays as an empty
  // object: both its primary model and its model list are removed.
  EXPECT_EQ(Json::parse(config_text()).contains("models"), false);
  EXPECT_EQ(Json::parse(config_text())["agents"]["defaults"], Json::object());

  // The key went to the provider and the credential file, nowhere else.
  EXPECT_EQ(d.finish(), 0);
  // The driver has ended by now, so its standard error and state files are complete when they are
  // searched.
  EXPECT_EQ(d.stderr_text().find(kKey), std::string::npos);
  for (const auto& l : d.raw_lines()) {
    // Only event lines are searched, because a reply may rightly carry the key:
    // get_provider_api_key returned it above.
    if (l.find("\"event\"") != std::string::npos) {
      EXPECT_EQ(l.find(kKey), std::string::npos) << l;
    }
  }
  // The iterator throws if the folder is missing, so this also requires the driver to have created
  // its state folder.
  for (const auto& entry : fs::recursive_directory_iterator(home() / "state")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(read_bytes(entry.path()).find(kKey), std::string::npos) << entry.path();
    }
  }
  // The log includes the config.apply frame with the full document, so this also shows that the
  // key was not in the configuration sent to the gateway.
  for (const auto& l : layout_.gateway_log()) EXPECT_EQ(l.dump().find(kKey), std::string::npos);
}

TEST_F(ConfigFlowPort18789, NotificationsWithoutAGatewayAreNoError) {
  // No gateway is started here, so the config.set and config.apply messages have no receiver. Both
  // commands must still succeed and leave their changes in the file.
  DriverClient d({"--no-setup"}, {{"XDG_STATE_HOME", (home() / "state").string()}});
  ok(d.call("set_primary_model", {{"model", "deepseek/deepseek-chat"}}, "mgnt"));
  ok(d.call("add_model_provider", {{"provider", "deepseek"}, {"apiKey", "k"}, {"models", {"deepseek/deepseek-chat"}}},
            "mgnt"));
  auto doc = Json::parse(config_text());
  EXPECT_EQ(doc["agents"]["defaults"]["model"], "deepseek/deepseek-chat");
  EXPECT_EQ(doc["auth"]["profiles"]["deepseek:default"], Json({{"mode", "api_key"}, {"provider", "deepseek"}}));
  // A single string is not taken as a list of one: the arguments are refused with the name of the
  // field and of the command.
  EXPECT_EQ(d.call("add_model_provider", {{"provider", "x"}, {"apiKey", "k"}, {"models", "m"}}, "mgnt")["error"],
            "invalid args `models` for command `add_model_provider`: invalid type: string \"m\", expected a sequence");
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace tolva::test
