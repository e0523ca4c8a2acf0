#pragma once
// What the agent tests share: a private HOME with the fake command-line tool installed as
// the launcher, a fake gateway with a client connected to it, and the link that aims the
// agent commands at both.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/gateway_link.hpp"
#include "core/async.hpp"
#include "fake_gateway.hpp"
#include "gateway_layout.hpp"
#include "local/paths.hpp"
#include "session/ws_client.hpp"
#include "driver_hooks.hpp"
#include "headless_shell.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"
#include "scoped_env.hpp"

namespace tolva::test {

using namespace std::chrono_literals;

inline constexpr const char* kAgentToken = "agent-test-token-81ab";

inline WsClientOptions agent_client_options(int port) {
  WsClientOptions o;
  o.port = static_cast<std::uint16_t>(port);
  o.request_timeout = 2s;
  o.handshake_timeout = 1500ms;
  o.upgrade_timeout = 1500ms;
  o.initial_backoff = 100ms;
  o.max_backoff = 800ms;
  o.token_source = [] { return std::optional<std::string>(kAgentToken); };
  return o;
}

inline GatewayLink link_via(WsClient& client) {
  GatewayLink link;
  link.request = [&client](std::string method, Json params) -> Task<Result<Json>> {
    co_return co_await client.request(std::move(method), std::move(params));
  };
  link.find_cli = [] { return find_openclaw_bin(); };
  link.cli_timeout = 20s;
  return link;
}

// A temporary HOME with the fake tool at ~/.tolva/bin/openclaw (its cron runs working on
// the job store), optionally a fake gateway with a connected client.
class AgentEnv {
 public:
  explicit AgentEnv(GatewayLayoutOptions opts = {})
      : layout_(opts), cron_store_("FAKE_OPENCLAW_CRON_STORE", store().string()) {}

  const fs::path& home() const { return home_.path(); }
  GatewayLayout& layout() { return layout_; }
  fs::path store() const { return home_.path() / ".openclaw" / "cron" / "jobs.json"; }
  fs::path openclaw() const { return home_.path() / ".openclaw"; }

  // The fake gateway (cron built in unless the script says otherwise) and a client of it.
  void start_gateway(Json script = Json::object()) {
    script["token"] = kAgentToken;
    if (!script.contains("cron")) script["cron"] = true;
    gateway_ = std::make_unique<FakeGateway>(script);
    client_ = std::make_unique<WsClient>(agent_client_options(gateway_->port()));
    block_on(client_->connect(app_shell(), "0.0.0-test"));
    ASSERT_TRUE(client_->is_connected());
  }
  FakeGateway& gateway() { return *gateway_; }
  // Connected to the fake when started, else a client that never connected.
  GatewayLink link() {
    if (!client_) client_ = std::make_unique<WsClient>(agent_client_options(free_port()));
    return link_via(*client_);
  }
  // Whether the client has a session with the fake gateway.
  bool connected() { return client_ && client_->is_connected(); }
  // The params of every request the fake received for `method`.
  std::vector<Json> sent(const std::string& method) {
    std::vector<Json> out;
    if (!gateway_) return out;
    for (auto& f : gateway_->received(method)) out.push_back(f["params"]);
    return out;
  }
  // The argument lists the fake tool was run with.
  std::vector<Json> cli_argv() {
    std::vector<Json> out;
    for (auto& c : layout_.cli_calls()) out.push_back(c["argv"]);
    return out;
  }

 private:
  HeadlessShell& app_shell() {
    if (!shell_) shell_ = std::make_unique<HeadlessShell>(driver_windows());
    return *shell_;
  }

  TempHome home_;
  std::unique_ptr<HeadlessShell> shell_;
  GatewayLayout layout_;
  ScopedEnv cron_store_;
  std::unique_ptr<FakeGateway> gateway_;
  std::unique_ptr<WsClient> client_;
};

template <class T>
Task<std::optional<T>> as_optional(Task<T> t) {
  co_return co_await std::move(t);
}
// Runs a body's task to its end from the test's thread.
template <class T>
T run(Task<T> t) {
  return *block_on(as_optional(std::move(t)));
}

}  // namespace tolva::test
