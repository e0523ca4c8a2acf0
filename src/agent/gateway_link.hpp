#pragma once
// How the agent features reach the gateway: its WebSocket session for requests and its
// command-line tool as the fall-back. Both are injected so that tests can aim them at a
// fake gateway on any port and a fake tool.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "local/tool_runs.hpp"

namespace tolva {

// The tool may have to reach the gateway or an installer; past this it is taken to hang.
inline constexpr std::chrono::milliseconds kAgentCliTimeout{120000};

struct GatewayLink {
  std::function<Task<Result<Json>>(std::string method, Json params)> request;
  std::function<std::optional<std::string>()> find_cli;
  std::chrono::milliseconds cli_timeout = kAgentCliTimeout;
};

// The process-wide session (`ws_request`) and `find_openclaw_bin`.
GatewayLink default_gateway_link();

// Whether a failed request certainly left the gateway untouched: no session, the frame
// never went out, or the gateway answered with an error. After a time-out or a lost
// session it may have acted, so a request that creates or runs something is not sent again
// by other means.
bool gateway_did_not_act(const Result<Json>& failed);

// Standard error as the cron fall-backs report it: invalid UTF-8 replaced, trimmed and summed
// up by error_summary; the whole of it goes to the supervision log.
std::string cli_stderr_text(const ProcessResult& r);

// What a card shows of a failed run of the tool: a Chinese sentence first (`what` could not
// be done, and why), then the tool's own words, when there are any, on the lines below.
enum class ToolFault {
  Failed,      // it ran and exited unsuccessfully
  NotStarted,  // it could not be started
  NotUtf8,     // its answer is not UTF-8
  NotJson,     // its answer is not JSON
};
std::string tool_fault_text(std::string_view what, ToolFault fault, std::string_view detail = {});

// Ids and other values that land on the tool's command line as positional arguments may
// not begin with "-", where the tool would read them as options.
bool is_option_like(std::string_view value);

}  // namespace tolva
