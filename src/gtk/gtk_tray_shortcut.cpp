// The tray icon (SniTray) and the global shortcut (an X key grab) of the GTK shell.

#include "gtk/gtk_shell.hpp"
#include "gtk/gtk_shell_parts.hpp"
#include "gtk/sni_tray.hpp"
#include "gtk/x11_shortcut.hpp"

namespace tolva {

Result<void> GtkShell::create_tray_part(TrayDefinition def) {
  TOLVA_ASSIGN(auto tray, SniTray::create(std::move(def)));
  // One tray is held at a time: a later definition takes the place of the earlier one, and only
  // its id then matches in tray_exists_part.
  tray_ = std::move(tray);
  return {};
}

bool GtkShell::tray_exists_part(std::string_view id) { return tray_ && tray_->id() == id; }

// Needs a tray already created, which tray_exists_part can tell; the id goes unused because there
// is just one.
Result<void> GtkShell::set_tray_title_part(std::string_view, std::string_view title) {
  tray_->set_title(title);
  return {};
}

Result<void> GtkShell::set_tray_tooltip_part(std::string_view, std::string_view tooltip) {
  tray_->set_tooltip(tooltip);
  return {};
}

Result<void> GtkShell::register_shortcut_part(std::string_view accelerator,
                                              std::function<void(ShortcutState)> handler) {
  // Made on the first registration and kept, so later accelerators go through the same
  // X11Shortcut.
  if (!shortcut_) shortcut_ = std::make_unique<X11Shortcut>();
  return shortcut_->grab(accelerator, std::move(handler));
}

}  // namespace tolva
