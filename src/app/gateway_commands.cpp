/*
 * Forwards each gateway supervision command to the operation that does the work and passes its
 * result back unchanged.
 */
#include "app/gateway_commands.hpp"

#include "gateway/process_control.hpp"

namespace tolva {

// The coroutine keeps only a reference to the sink, so events must outlive the task.
Task<Result<void>> start_gateway_command(EventSink& events) { co_return co_await start_gateway(events); }
Task<Result<void>> stop_gateway_command() { co_return co_await stop_gateway(); }
Task<Result<void>> restart_gateway_command(EventSink& events) { co_return co_await restart_gateway(events); }

Task<Result<GatewayStatus>> check_gateway_status_command() {
  // Left at its defaults: the page has no say in how the status is checked.
  GatewayStatusOptions opts;
  co_return co_await check_gateway_status(std::move(opts));
}

}  // namespace tolva
