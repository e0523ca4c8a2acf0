#pragma once
// Pushing named events to every window and to the application's own listeners.

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

namespace tolva {

// The shell's handle on the running application; the shell is the application here.
using AppHandle = Shell;

// Letters, digits, "-", "/", ":" and "_" only, and not empty.
bool is_valid_event_name(std::string_view name);

// With the payload's JSON (null when absent). A name outside the rule fails with
// "only alphanumeric, '-', '/', ':', '_' permitted for event names: {name}" and nothing is
// emitted.
Result<void> emit_event_payload(AppHandle& app, std::string_view name, const OrderedJson* payload);
// The same with a value the call consumes.
Result<void> emit_event_value(AppHandle& app, std::string_view name, OrderedJson value);

// A null payload.
Result<void> emit_app_event(AppHandle& app, std::string_view name);

}  // namespace tolva
