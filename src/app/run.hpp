#pragma once
// The application's entry: build the application context, then the shell, and run it.

#include <functional>

#include "context/page_store.hpp"
#include "shell/shell.hpp"

namespace tolva {

// Builds and runs the application; returns only by ending the process.
[[noreturn]] void run();

// The same with another page store, and with commands answered before the table's (test
// builds of the shell use it; the application itself calls run()).
using ExtraCommands = std::function<bool(Shell&, PageInvoke&)>;
[[noreturn]] void run_application(const EmbeddedAssetTable& pages, ExtraCommands extra = {});

}  // namespace tolva
