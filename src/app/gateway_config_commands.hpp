#pragma once
// The configuration commands that tell the running gateway about a change, bound to the
// WebSocket session: the bodies in gateway/ take the request function as a parameter,
// since the gateway layer sits below the session layer.

#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

Task<Result<void>> set_primary_model_command(std::string model);
Task<Result<void>> add_model_provider_command(std::string provider, std::string api_key,
                                              std::vector<std::string> models,
                                              std::optional<std::string> custom_base_url,
                                              std::optional<std::string> custom_model_id,
                                              std::optional<std::string> custom_api_type);

}  // namespace tolva
