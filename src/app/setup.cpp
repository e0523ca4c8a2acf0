#include "app/setup.hpp"

#include "core/diagnostics.hpp"
#include "core/event_table.hpp"
#include "local/openclaw_config.hpp"
#include "local/tolva_config.hpp"
#include "local/ui_prefs.hpp"
#include "app/tray.hpp"
#include "app/window_rules.hpp"
#include "gateway/launch_tasks.hpp"
#include "gateway/node_layout.hpp"
#include "install/package_swap.hpp"
#include "install/profile_path.hpp"
#include "local/paths.hpp"
#include "context/app_context.hpp"

namespace tolva {

namespace {

// In the shell's state, so that the listener goes with the shell.
struct Json5NoticeLink {
  std::uint64_t id = 0;
  ~Json5NoticeLink() {
    if (id) unlisten_json5_copy_notices(id);
  }
};

void link_json5_copy_notices(Shell& app) {
  auto& link = app.state<Json5NoticeLink>();
  if (link.id) return;
  link.id = listen_json5_copy_notices([&app](const Json5CopyNotice& notice) {
    OrderedJson payload;
    to_json(payload, notice);
    (void)app.emit(kEventJson5CopyKept, payload);
  });
}

}  // namespace

// The start-up steps, in this order. Work that other parts of the program add to start-up
// goes in at the numbered places below and nowhere else.
Result<void> setup_app(Shell& app) {
  // 1. The character's visibility flag, unless it is already there.
  (void)visibility_state(app);

  // 2. A menu-bar application: no Dock icon until the panel shows. Failures are ignored.
  (void)app.set_activation_policy(ActivationPolicy::Accessory);
  (void)app.set_dock_visible(false);

  // 3. The character window must exist: the application context always defines it.
  if (!app.has_window(kMainWindow)) return fail("window \"main\" not found");

  // 4. ~/.tolva, tolva.json and the history file where they are missing; a failure must
  //    not stop the application.
  (void)init_tolva_config();

  // 5. Settle a package swap that was cut off with the program (its copy set aside may be
  //    the only one), then migrate an older gateway install layout. What could not be
  //    settled is on standard error already, and kept for the status page, which tells the
  //    user what to do.
  (void)recover_package_swaps(tolva_dir());
  migrate_openclaw_layout();

  // 6. Add the runtime folder to PATH in the shell profile; on failure write
  //    "warning: PATH 写入失败: {}" and go on.
  if (auto r = ensure_path_in_profile(tolva_dir()); !r) write_stderr_line("warning: PATH 写入失败: " + r.error());

  // 7. The character starts hidden unless the preferences say to show it.
  auto prefs = read_ui_prefs();
  if (!prefs || !prefs->show_character) {
    (void)app.hide_window(kMainWindow);
    visibility_state(app).hidden.store(true);
  }

  // 8. Both windows get the Overlay title-bar style; failures are ignored.
  (void)app.set_title_bar_style(kMainWindow, TitleBarStyle::Overlay);
  if (app.has_window(kMgntWindow)) (void)app.set_title_bar_style(kMgntWindow, TitleBarStyle::Overlay);

  // 9. The menu and the tray icon, with the default window icon; a failure here is
  //    returned and ends start-up.
  if (auto tray = build_tray(app, default_window_icon()); !tray) return tray;

  // 10. The management panel comes forward at every start.
  show_mgnt_window(app);

  // 11. Start the launch tasks without waiting: auto_start_gateway, then
  //     auto_approve_devices_task. Their repair of the gateway's document may rewrite a
  //     JSON5 file: the panel hears of that from here on, and asks for what it missed.
  link_json5_copy_notices(app);
  start_launch_tasks(app);

  // 12. The global shortcut. Without it the application still works, so a failure is one
  //     line on standard error.
  auto registered = app.register_shortcut(kToggleShortcut, [&app](ShortcutState s) { handle_toggle_shortcut(app, s); });
  if (!registered) {
    write_stderr_line(std::string("warning: global shortcut ") + kToggleShortcut +
                      " not registered: " + registered.error());
  }

  return {};
}

}  // namespace tolva
