#pragma once
// What the headless driver needs of the application beyond the dispatcher: the windows
// it starts with, and the simulated inputs (triggers) it can send.

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/headless_shell.hpp"

namespace tolva {

std::vector<HeadlessWindowInit> driver_windows();

// Runs one trigger ("shortcut", "tray-menu", "close-requested", "second-instance",
// "reopen") against the headless shell; the message is the whole input line.
Result<void> run_driver_trigger(HeadlessShell& shell, const std::string& trigger, const Json& message);

}  // namespace tolva
