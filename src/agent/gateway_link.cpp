#include "agent/gateway_link.hpp"

#include "core/error_summary.hpp"
#include "core/text.hpp"
#include "gateway/supervision_log.hpp"
#include "local/paths.hpp"
#include "session/ws_client.hpp"

namespace tolva {

GatewayLink default_gateway_link() {
  GatewayLink link;
  link.request = [](std::string method, Json params) -> Task<Result<Json>> {
    co_return co_await ws_request(std::move(method), std::move(params));
  };
  link.find_cli = [] { return find_openclaw_bin(); };
  return link;
}

bool gateway_did_not_act(const Result<Json>& failed) {
  // After a time-out or a lost session the frame may already have reached the gateway.
  switch (failed.error_kind()) {
    case ErrorKind::TimedOut:
    case ErrorKind::Disconnected: return false;
    default: return true;
  }
}

std::string cli_stderr_text(const ProcessResult& r) {
  const std::string text(trim(utf8_lossy(r.err)));
  gateway_log_output("openclaw: a run of the command-line tool failed; its standard error:", text);
  return error_summary(text);
}

bool is_option_like(std::string_view value) { return !value.empty() && value.front() == '-'; }

}  // namespace tolva
