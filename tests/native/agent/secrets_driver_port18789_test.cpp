// What reaches a page, the log and standard error when the tool or the gateway quotes a
// key or the token: through tolva-driver, with the documents written before the driver
// started and never read by it before the failure. On the gateway's port (the start).

#include <unistd.h>

#include "driver_client.hpp"
#include "gateway/process_control.hpp"
#include "agent_test_util.hpp"

namespace tolva::test {
namespace {

const std::string kProfileKey = "sk-proj-Pg7Hx2Lq9Vd4Nc6Rt1Ws8Yb3Ke5Ja0";
const std::string kProviderKey = "sk-ant-api03-Ux4Mz8Qe2Tr6Wy0Io3Pa7Sd1";
const std::string kToken = "f3a9c2e7b1d4085f6a2c9e1b";

class SecretsPort18789 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use by another program";
    write_bytes(env_.openclaw() / "openclaw.json", "{gateway: {port: 18789, auth: {mode: 'token', token: '" + kToken +
                                                       "'}}, models: {providers: {anthropic: {apiKey: '" +
                                                       kProviderKey + "'}}}}\n");
    write_bytes(env_.openclaw() / "agents/main/agent/auth-profiles.json",
                R"({"profiles":{"openai:default":{"type":"api_key","provider":"openai","key":")" + kProfileKey +
                    R"("}}})");
    env_.layout().set_cli_answer("config file", {{"exit", 1}});
  }
  void TearDown() override {
    env_.layout().kill_gateways();
    wait_until([] { return !probe_port(kGatewayPort, 100ms); }, 5s);
  }

  fs::path log_file() const { return env_.home() / "state/Tolva/tolva-gateway.log"; }
  DriverClient driver() { return DriverClient({"--no-setup"}, {{"XDG_STATE_HOME", (env_.home() / "state").string()}}); }

  void expect_clean(const std::string& what, const std::string& text) {
    for (const auto& secret : {kProfileKey, kProviderKey, kToken})
      for (std::size_t at = 0; at + 8 <= secret.size(); at += 4)
        EXPECT_EQ(text.find(secret.substr(at, 8)), std::string::npos) << what << ": " << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << what;
    EXPECT_EQ(text.find('\0'), std::string::npos) << what;
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << what;
  }

  GatewayPortLock port_lock_;
  AgentEnv env_;
};

TEST_F(SecretsPort18789, AToolsOrTheGatewaysWordsLeaveWithoutTheKeysAndTheToken) {
  // A plug-in's error as the tool passes it on: the key, the token, colours, a C1 control
  // and a NUL.
  const std::string said = "\x1b[31mError:\x1b[0m provider rejected key " + kProfileKey + " (gateway token " + kToken +
                           ")\xc2\x9b" + std::string("\0", 1) + " Authorization: Bearer " + kProviderKey + "\n";
  env_.layout().set_cli_answer("channels list", {{"exit", 1}, {"stderr", said}});
  // A gateway that quotes them on its way out.
  write_text(env_.layout().tolva() / "node_modules/openclaw/openclaw.mjs",
             "process.stderr.write('Invalid config: auth profile key " + kProfileKey + " and apiKey " + kProviderKey +
                 " rejected\\n', () => process.exit(1));\n");

  auto d = driver();
  for (int look = 0; look < 3; ++look) {
    auto status = d.call("get_channels_status");
    ASSERT_EQ(status["ok"], false) << status.dump();
    const std::string text = status["error"];
    EXPECT_NE(text.find("Error: provider rejected key [redacted] (gateway token [redacted]) Authorization: Bearer "
                        "[redacted]"),
              std::string::npos)
        << text;
    expect_clean("channels", text);
  }

  auto started = d.call("start_gateway", Json::object(), "main", 60s);
  ASSERT_EQ(started["ok"], false) << started.dump();
  const std::string start_text = started["error"];
  EXPECT_NE(start_text.find("Invalid config: auth profile key [redacted] and apiKey [redacted] rejected"),
            std::string::npos)
      << start_text;
  expect_clean("start", start_text);

  ASSERT_EQ(d.finish(), 0);
  for (const auto& line : d.raw_lines()) expect_clean("driver output", line);
  expect_clean("standard error", d.stderr_text());
  const std::string log = read_bytes(log_file());
  EXPECT_NE(log.find("[redacted]"), std::string::npos) << log;
  expect_clean("log", log);
}

}  // namespace
}  // namespace tolva::test
