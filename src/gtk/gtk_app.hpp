#pragma once
// The GTK/WebKitGTK application, seen from outside without any GTK type: hand a second
// launch over to the running instance, or build the windows from the application context
// and run the event loop.

#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "shell/shell.hpp"

namespace tolva {

// Returns the process's exit code: 0 after handing `args` over to a running instance,
// else whatever ends the event loop.
int run_gtk_application(const AppContext& context, ShellHooks hooks, std::vector<std::string> args);

}  // namespace tolva
