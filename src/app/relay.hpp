#pragma once
// The two relay commands: a page passes an event to every window (its own included).

#include <string>

#include "app/command.hpp"

namespace tolva {

// A name the shell refuses is dropped: the reply is null all the same.
Result<void> relay_event(CommandContext& ctx, const std::string& event, const Json& payload);

}  // namespace tolva
