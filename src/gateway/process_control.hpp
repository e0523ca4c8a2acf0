#pragma once
// Starting, stopping and restarting the gateway. The port tells whether it runs, and the
// listener's process (or else its /health answer) whether it is the gateway. The process
// this program spawned is remembered until it is reaped (gateway_process.hpp): a start
// learns from it that the gateway died before listening, and a kill reaches it while it
// restarts itself without a listener. Stopping kills this user's listeners on the port and
// that process. One operation at a time (GatewayOpLock); a second one is refused at once
// rather than queued.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/result.hpp"
#include "gateway/port_owner.hpp"
#include "core/events.hpp"

namespace tolva {

inline constexpr std::uint16_t kGatewayPort = 18789;

inline constexpr const char* kGatewayBusyText = "另一个网关操作正在进行";
inline constexpr const char* kNotInstalledText = "OpenClaw 未安装";

// Every port and wait of the three operations. The defaults are the product's; tests use
// a free port and short budgets.
struct GatewayControlOptions {
  using ms = std::chrono::milliseconds;
  std::uint16_t port = kGatewayPort;
  ms gateway_probe_timeout{300};  // port_check
  ms probe_timeout{200};          // the probes of wait_port_free
  ms poll_step{200};
  OwnerCheckBudget owner_check;  // each /health exchange, and the wait for a slow one
  ms start_free_budget{5000};
  ms stop_free_budget{5000};
  ms restart_free_budget{3000};
  ms alive_budget{180000};
  ms stop_retry_pause{500};
  ms restart_retry_pause{300};
  ms kill_timeout{10000};  // a hung lsof must not hold the operation lock for ever
  // A port held a moment longer by a gateway that is going away (its process still exits,
  // and it answers nothing) is waited for this long before it counts as taken.
  ms leaving_budget{2000};
};

// GatewayOpLock: held by the running start, stop or restart.
TryLock& gateway_op_lock();
// ManualStopFlag: the user stopped the gateway; set by a stop, cleared by a start, not
// persisted. Auto-start stays away while it is set.
std::atomic<bool>& manual_stop_flag();

// The last start or restart that failed, until one succeeds (a refusal because another
// operation runs is no outcome), also when the start was the launch's own.
struct FailedStart {
  std::string text;
  std::chrono::system_clock::time_point at;
  // Refused because the gateway could not read its configuration file: a fault of the file,
  // which is over as soon as the file reads well, start or no start.
  bool config_file = false;
};
std::optional<FailedStart> last_failed_start();
// Its text alone.
std::optional<std::string> last_start_failure();

// Makes sure ~/.openclaw/openclaw.json lets the pages authenticate with the token on
// loopback: sets gateway.controlUi.allowInsecureAuth when the document has a gateway
// object. A missing, unreadable or unparsable file is never touched. Never fails.
void ensure_config();

// node_modules/openclaw/openclaw.mjs (or the older openclaw/openclaw.mjs) and the
// launcher bin/openclaw exist.
bool is_openclaw_installed();

// TCP connect to 127.0.0.1:port within `timeout`; true when accepted.
bool probe_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(200));
// The probe as a job of the blocking pool; a job that fails counts as not busy.
Task<bool> port_check(std::uint16_t port = kGatewayPort,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(300));
// Whether the port's listener is the gateway: its process is the one this program
// started, or this user's run of the installed gateway; else a GET /health answered 2xx
// with a body that holds "ok" and "status" (quoted). A listener that stays silent is asked
// again within the budget; one that answers otherwise, or stays silent past the budget, is
// another program.
Task<bool> check_port_owner(std::uint16_t port = kGatewayPort, OwnerCheckBudget budget = {});
// Kills every process of this user listening on the port by TCP (as lsof lists them), and
// the gateway this program spawned while it still is that gateway. Never fails.
Task<void> kill_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Sleeps a step, probes, until the port is free (true) or the sleeps reach the budget.
Task<bool> wait_port_free(std::uint16_t port, std::chrono::milliseconds budget,
                          std::chrono::milliseconds step = std::chrono::milliseconds(200),
                          std::chrono::milliseconds probe_timeout = std::chrono::milliseconds(200));
// The same until the port accepts a connection.
Task<bool> wait_port_alive(std::uint16_t port, std::chrono::milliseconds budget,
                           std::chrono::milliseconds step = std::chrono::milliseconds(200),
                           std::chrono::milliseconds probe_timeout = std::chrono::milliseconds(300));

// Starts `node openclaw.mjs gateway --port N` detached, after moving an older layout into
// place; its output is discarded but for the end of its standard error, kept while it comes
// up. Its process number, or nothing when there is no script or the start failed (that
// failure is written to standard error).
std::optional<pid_t> spawn_gateway_process(std::uint16_t port = kGatewayPort);

// Checks the gateway's service in the background ("gateway status"), installing it
// ("gateway install --force") when the check fails.
void spawn_gateway_followup();
Task<void> ensure_gateway_service();

// The three operations; nothing or one user text. A start's and a restart's outcome is
// kept for last_start_failure().
Task<Result<void>> start_gateway(EventSink& events, GatewayControlOptions opts = {});
Task<Result<void>> stop_gateway(GatewayControlOptions opts = {});
Task<Result<void>> restart_gateway(EventSink& events, GatewayControlOptions opts = {});

}  // namespace tolva
