#pragma once
// The configuration commands that tell the running gateway about a change, bound to the
// WebSocket session: the bodies in gateway/ take the request function as a parameter,
// since the gateway layer sits below the session layer.

#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

Task<Result<void>> set_primary_model_command(std::string model);

}  // namespace tolva
