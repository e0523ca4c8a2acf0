/*
 * Defines the tray icon and its menu, acts on menu choices and shows the unread count. build_tray
 * must have created the icon before set_tray_unread can succeed. The ids in tray_menu are what
 * handle_tray_menu_event compares against, so the two must change together.
 */
#include "app/tray.hpp"

#include "core/event_table.hpp"
#include "app/window_rules.hpp"
#include "context/app_context.hpp"

namespace tolva {

namespace {

// Shared by the theme items' ids; what follows it is the theme name sent to the pages.
constexpr std::string_view kThemePrefix = "theme:";

TrayMenuEntry item(std::string id, std::string label) {
  return TrayMenuEntry{TrayMenuEntry::Kind::Item, std::move(id), std::move(label), {}};
}
TrayMenuEntry separator() { return TrayMenuEntry{TrayMenuEntry::Kind::Separator, "", "", {}}; }

}  // namespace

// Separators and the submenu heading have empty ids, which the handler ignores.
std::vector<TrayMenuEntry> tray_menu() {
  // The theme items carry no check mark: the pages own the theme, the menu only asks for
  // a change.
  std::vector<TrayMenuEntry> themes = {
      item("theme:purple", "  星空紫"), item("theme:green", "  极光绿"), item("theme:coral", "  珊瑚橙"),
      item("theme:pink", "  玫瑰粉"),   item("theme:blue", "  海洋蓝"),  item("theme:cyber", "  赛博朋克"),
  };
  return {
      item("open-mgnt", "打开主面板"),
      separator(),
      TrayMenuEntry{TrayMenuEntry::Kind::Submenu, "", "🎨 主题色", std::move(themes)},
      separator(),
      item("toggle-app", "显示/隐藏托托"),
      item("quit", "退出 Tolva AI"),
  };
}

Result<void> build_tray(AppHandle& app, const IconImage& icon) {
  TrayDefinition def;
  def.id = std::string(kTrayId);
  def.icon_rgba = icon.rgba;
  def.icon_width = icon.width;
  def.icon_height = icon.height;
  def.menu = tray_menu();
  def.menu_on_left_click = true;
  AppHandle* handle = &app;
  // Holds a pointer to app, not a copy, so app must outlive the tray.
  def.on_menu = [handle](const std::string& id) { handle_tray_menu_event(*handle, id); };
  return app.create_tray(std::move(def));
}

// "theme:coral" emits the theme event with "coral"; an id that matches no branch does nothing.
void handle_tray_menu_event(AppHandle& app, std::string_view id) {
  if (id == "open-mgnt") {
    show_mgnt_window(app);
  } else if (id == "toggle-app") {
    toggle_character_window(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id.size() >= kThemePrefix.size() && id.starts_with(kThemePrefix)) {
    (void)app.emit(kEventThemeChange, OrderedJson(std::string(id.substr(kThemePrefix.size()))));
  }
}

// 0 gives the plain tooltip and an empty title, which clears an earlier count. 100 gives "Tolva AI
// (100 unread)" with the title "99+": only the title is capped.
UnreadIndicator unread_indicator(std::uint32_t count) {
  if (count == 0) return {std::string(kTrayTooltip), ""};
  std::string n = std::to_string(count);
  return {std::string(kTrayTooltip) + " (" + n + " unread)", count <= 99 ? n : "99+"};
}

Result<void> set_tray_unread(CommandContext& ctx, std::uint32_t count) {
  // Checked first because the results of the two setters below are discarded, so a missing icon
  // would otherwise pass as success.
  if (!ctx.app.tray_exists(kTrayId)) return fail("tray icon not found");
  auto ind = unread_indicator(count);
  (void)ctx.app.set_tray_tooltip(kTrayId, ind.tooltip);
  (void)ctx.app.set_tray_title(kTrayId, ind.title);
  return {};
}

}  // namespace tolva
