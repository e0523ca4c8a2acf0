#include "app/window_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/event_table.hpp"
#include "app/tray.hpp"
#include "core/process.hpp"
#include "core/events.hpp"

namespace tolva {

namespace {

// An absent window and a failed query both count as not visible.
bool mgnt_visible(Shell& app) {
  if (!app.has_window(kMgntWindow)) return false;
  auto r = app.is_window_visible(kMgntWindow);
  return r && *r;
}

// Window, application, tray and emit requests inside the rules never fail the operation:
// a failed request is dropped and the next step runs.
template <class R>
void ignore(R&&) {}

void show_character(Shell& app, bool always_unhide_app, bool clear_tray) {
  if (always_unhide_app || !mgnt_visible(app)) ignore(app.show_app());
  ignore(app.show_window(kMainWindow));
  ignore(app.focus_window(kMainWindow));
  visibility_state(app).hidden.store(false);
  ignore(app.emit(kEventCharacterVisibility, OrderedJson(true)));
  if (clear_tray && app.tray_exists(kTrayId)) {
    // Showing the character is reading it: the unread count in the tray title goes.
    ignore(app.set_tray_title(kTrayId, ""));
    ignore(app.set_tray_tooltip(kTrayId, kTrayTooltip));
  }
}

void hide_character(Shell& app) {
  ignore(app.hide_window(kMainWindow));
  if (!mgnt_visible(app)) ignore(app.hide_app());
  visibility_state(app).hidden.store(true);
  ignore(app.emit(kEventCharacterVisibility, OrderedJson(false)));
}

}  // namespace

AppVisibilityState& visibility_state(Shell& app) { return app.state<AppVisibilityState>(); }

void show_mgnt_window(Shell& app) {
  app.run_unit_on_main([&app] {
    if (!app.has_window(kMgntWindow)) return;
    ignore(app.set_activation_policy(ActivationPolicy::Regular));
    ignore(app.show_app());
    ignore(app.show_window(kMgntWindow));
    ignore(app.focus_window(kMgntWindow));
    ignore(app.emit(kEventMgntVisibility, OrderedJson(true)));
  });
}

void toggle_character_window(Shell& app) {
  app.run_unit_on_main([&app] {
    if (!app.has_window(kMainWindow)) return;
    if (visibility_state(app).hidden.load())
      show_character(app, false, true);
    else
      hide_character(app);
  });
}

void set_character_visibility(Shell& app, bool visible) {
  app.run_unit_on_main([&app, visible] {
    if (!app.has_window(kMainWindow)) return;
    if (visible)
      show_character(app, true, false);
    else
      hide_character(app);
  });
}

void handle_window_event(Shell& app, const std::string& label, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  // Windows are never destroyed by the user: closing one only hides it.
  event.prevent_close();
  ignore(app.hide_window(label));
  if (label == kMainWindow) {
    visibility_state(app).hidden.store(true);
  } else if (label == kMgntWindow) {
    ignore(app.set_activation_policy(ActivationPolicy::Accessory));
    ignore(app.emit(kEventMgntVisibility, OrderedJson(false)));
  }
}

void handle_run_event(Shell& app, RunEvent& event) {
  if (event.kind == RunEvent::Kind::Reopen && !event.has_visible_windows) show_mgnt_window(app);
}

void handle_toggle_shortcut(Shell& app, ShortcutState state) {
  if (state == ShortcutState::Pressed) toggle_character_window(app);
}

void handle_second_instance(Shell& app, std::vector<std::string>, std::string) { show_mgnt_window(app); }

Result<void> set_window_frame(CommandContext& ctx, std::int32_t x, std::int32_t y, std::uint32_t width,
                              std::uint32_t height) {
  ignore(ctx.app.set_inner_size(ctx.window, PhysicalSize{width, height}));
  ignore(ctx.app.set_outer_position(ctx.window, PhysicalPosition{x, y}));
  return {};
}

Result<void> start_drag(CommandContext& ctx) {
  Shell& app = ctx.app;
  // The shell returns once the button is up; the drag-end event goes out just before.
  ignore(app.start_drag(ctx.window, [&app] { ignore(app.emit(kEventDragEnd)); }));
  return {};
}

Result<void> set_character_visible(CommandContext& ctx, bool visible) {
  set_character_visibility(ctx.app, visible);
  return {};
}

Task<Result<void>> open_url(std::string url) {
  // Only web addresses, compared on the exact leading bytes: "HTTPS://" is refused.
  if (!url.starts_with("http://") && !url.starts_with("https://")) co_return fail("只允许 http/https 链接");
  ProcessOptions opts;
  opts.argv = {"xdg-open", url};
  opts.stdin_mode = StdinMode::Inherit;
  opts.stdout_mode = OutputMode::Inherit;
  opts.stderr_mode = OutputMode::Inherit;
  auto pid = spawn_and_forget(std::move(opts));
  if (!pid) co_return std::move(pid).take_error();
  co_return Result<void>();
}

Result<void> open_mgnt_window_command(CommandContext& ctx) {
  show_mgnt_window(ctx.app);
  return {};
}

Result<bool> is_app_hidden(CommandContext& ctx) { return visibility_state(ctx.app).hidden.load(); }

Result<bool> is_mgnt_visible(CommandContext& ctx) { return mgnt_visible(ctx.app); }

}  // namespace tolva
