#pragma once
// Start-up: the setup hook the shell runs once on the main thread when its loop starts.

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace tolva {

Result<void> setup_app(Shell& app);

}  // namespace tolva
