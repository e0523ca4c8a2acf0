#pragma once
// What the headless driver needs of the application beyond the dispatcher: the windows
// it starts with, and the simulated inputs (triggers) it can send.

#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "headless_shell.hpp"
#include "shell/page_bridge.hpp"

namespace tolva {

std::vector<HeadlessWindowInit> driver_windows();

// Runs one trigger ("shortcut", "tray-menu", "close-requested", "second-instance",
// "reopen") against the headless shell; the message is the whole input line.
Result<void> run_driver_trigger(HeadlessShell& shell, const std::string& trigger, const Json& message);

// The page bridge over the headless shell, so that a line calling a built-in command
// ("plugin:...") passes the grant check as a page of the window it names, served from the
// page store. Its updater reads the build's settings; TOLVA_UPDATER_PUBKEY and
// TOLVA_UPDATER_TARGET replace the key and the program file for a test.
std::unique_ptr<PageBridge> make_driver_bridge(HeadlessShell& shell, PageBridge::Deliver deliver);

// The page URL the driver's bridge reports for a window.
std::string driver_page_url(const std::string& label);

}  // namespace tolva
