#pragma once
// The application's entry: build the application context, then the shell, and run it.

#include <functional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/page_store.hpp"
#include "shell/shell.hpp"

namespace tolva {

// A window shell's event loop: builds the windows from the context, runs until the
// application ends, and returns the process's exit code. The platform backend gives it.
using ShellRunner = int (*)(const AppContext& context, ShellHooks hooks, std::vector<std::string> args);

// Commands answered before the table's (test builds of the shell use them).
using ExtraCommands = std::function<bool(Shell&, PageInvoke&)>;
// A last change to the built context before the shell starts (test builds of the program
// add a page script or point the updater at their own key).
using ContextChange = std::function<void(AppContext&)>;

// Builds the application context from `pages` and runs the application on `runner`;
// returns only by ending the process. The platform backend's run() calls it with the
// product's page store.
[[noreturn]] void run_application(const EmbeddedAssetTable& pages, ShellRunner runner, ExtraCommands extra = {},
                                  ContextChange change = {});

}  // namespace tolva
