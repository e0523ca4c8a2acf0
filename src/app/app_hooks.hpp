#pragma once
// What the application gives the shell: the setup hook, the window- and run-event
// handlers, the command handler and the second-launch callback.

#include <functional>

#include "shell/shell.hpp"

namespace tolva {

ShellHooks app_shell_hooks();

// A page's call as the dispatcher takes it.
struct CommandCall;
CommandCall command_call_from(Shell& app, PageInvoke call);

// Hands a page's call to the command dispatcher; false when no command has that name.
bool dispatch_page_invoke(Shell& app, PageInvoke call);

}  // namespace tolva
