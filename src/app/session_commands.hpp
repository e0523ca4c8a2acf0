#pragma once
// The gateway connection's commands that need more of the application than their
// arguments.

#include "app/command.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

// Starts (once) and joins the process-wide connection, announcing the application's own
// version to the gateway.
Task<Result<Json>> connect_gateway(CommandContext ctx);

}  // namespace tolva
