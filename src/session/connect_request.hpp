#pragma once
// The first request of every session: who we are to the gateway and what we may do.

#include <string_view>

#include "core/json.hpp"

namespace tolva {

// The "connect" request as a generic (sorted) JSON value; `client_version` is the
// application's own.
Json connect_request(std::string_view connect_id, std::string_view instance_id, std::string_view token,
                     std::string_view client_version);

}  // namespace tolva
