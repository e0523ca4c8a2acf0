#pragma once
// The gateway supervision's commands as the command table binds them: the operations with
// the product's ports and budgets.

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/result.hpp"
#include "gateway/gateway_status.hpp"

namespace tolva {

Task<Result<void>> start_gateway_command(EventSink& events);
Task<Result<void>> stop_gateway_command();
Task<Result<void>> restart_gateway_command(EventSink& events);
Task<Result<GatewayStatus>> check_gateway_status_command();

}  // namespace tolva
