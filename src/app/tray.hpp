#pragma once
// The tray icon: its menu, what each menu choice does, and the unread count that the
// pages show in its title and tooltip.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/result.hpp"
#include "core/events.hpp"

namespace tolva {

struct IconImage;

inline constexpr std::string_view kTrayId = "tolva-tray";
inline constexpr std::string_view kTrayTooltip = "Tolva AI";

// Top to bottom: "open-mgnt", a separator, the theme submenu, a separator, "toggle-app",
// "quit".
std::vector<TrayMenuEntry> tray_menu();

// Builds the menu and the icon (the application's default window icon) and hands them to
// the shell; an error here stops start-up.
Result<void> build_tray(AppHandle& app, const IconImage& icon);

// The menu handler, on the main thread.
void handle_tray_menu_event(AppHandle& app, std::string_view id);

// The tooltip and the title that show `count` unread messages.
struct UnreadIndicator {
  std::string tooltip;
  std::string title;
};
UnreadIndicator unread_indicator(std::uint32_t count);

// Command body.
Result<void> set_tray_unread(CommandContext& ctx, std::uint32_t count);

}  // namespace tolva
