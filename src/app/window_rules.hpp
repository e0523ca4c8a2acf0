#pragma once
// The rules by which the two windows are shown and hidden: the management panel "mgnt",
// the character window "main", the global shortcut, the hand-over from a second launch,
// the close rule, and the commands that act on windows or the desktop.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/command.hpp"
#include "context/app_context.hpp"
#include "core/async.hpp"
#include "core/result.hpp"
#include "shell/shell.hpp"

namespace tolva {

inline constexpr const char* kToggleShortcut = "Super+Shift+D";

// True while the character window has been hidden by these rules. Held as application
// state (Shell::state); read and written atomically, the last write wins.
struct AppVisibilityState {
  std::atomic<bool> hidden{false};
};
AppVisibilityState& visibility_state(Shell& app);

// Each of these hands its steps to the main thread as one unit: at once when called there,
// queued (and not waited for) from any other thread.
void show_mgnt_window(Shell& app);
void toggle_character_window(Shell& app);
void set_character_visibility(Shell& app, bool visible);

void handle_window_event(Shell& app, const std::string& label, WindowEvent& event);
void handle_run_event(Shell& app, RunEvent& event);
void handle_toggle_shortcut(Shell& app, ShortcutState state);
void handle_second_instance(Shell& app, std::vector<std::string> args, std::string cwd);

// The window commands' bodies.
Result<void> set_window_frame(CommandContext& ctx, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height);
Result<void> start_drag(CommandContext& ctx);
Result<void> set_character_visible(CommandContext& ctx, bool visible);
Task<Result<void>> open_url(std::string url);
Result<void> open_mgnt_window_command(CommandContext& ctx);
Result<bool> is_app_hidden(CommandContext& ctx);
Result<bool> is_mgnt_visible(CommandContext& ctx);

}  // namespace tolva
