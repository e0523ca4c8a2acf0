#pragma once
// The installer's commands as the command table binds them.

#include <optional>

#include "app/command.hpp"
#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

Task<Result<void>> install_openclaw_command(CommandContext ctx, std::optional<bool> force);

}  // namespace tolva
