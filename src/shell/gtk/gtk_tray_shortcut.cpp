// The tray icon (SniTray) and the global shortcut (an X key grab) of the GTK shell.

#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_parts.hpp"
#include "shell/gtk/sni_tray.hpp"
#include "shell/gtk/x11_shortcut.hpp"

namespace tolva {

// The new icon is made before tray_ is assigned, so a successful call replaces the icon held until
// then, whatever its id.
Result<void> GtkShell::create_tray(TrayDefinition def) {
  TOLVA_ON_MAIN(create_tray(std::move(def)));
  TOLVA_ASSIGN(auto tray, SniTray::create(std::move(def)));
  tray_ = std::move(tray);
  return {};
}

// The shell holds one tray icon, so an earlier icon's id answers false once another has taken its
// place.
bool GtkShell::tray_exists(std::string_view id) {
  TOLVA_ON_MAIN(tray_exists(id));
  return tray_ && tray_->id() == id;
}

Result<void> GtkShell::set_tray_title(std::string_view id, std::string_view title) {
  TOLVA_ON_MAIN(set_tray_title(id, title));
  if (!tray_ || tray_->id() != id) return fail("tray icon not found");
  tray_->set_title(title);
  return {};
}

Result<void> GtkShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  TOLVA_ON_MAIN(set_tray_tooltip(id, tooltip));
  if (!tray_ || tray_->id() != id) return fail("tray icon not found");
  tray_->set_tooltip(tooltip);
  return {};
}

Result<void> GtkShell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  // The lambda borrows both arguments by reference, so this frame must stay alive until the main
  // thread has run it.
  if (!on_main_thread())
    return query_on_main(*this, [&] { return register_shortcut(accelerator, std::move(handler)); });
  // Made on the first registration and kept, so later grabs go to the same object.
  if (!shortcut_) shortcut_ = std::make_unique<X11Shortcut>();
  return shortcut_->grab(accelerator, std::move(handler));
}

}  // namespace tolva
