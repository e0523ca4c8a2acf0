#pragma once
// The tray icon on Linux desktops: a StatusNotifierItem exported on the session bus with
// its menu as a com.canonical.dbusmenu object (libdbusmenu-glib). The text beside the icon
// is the Ayatana label, which the common tray hosts show; the tooltip is the item's
// ToolTip. Only GLib/GIO is needed, so it runs without a display.
//
// Threading: create and use the item on the thread that runs the global default GLib main
// context (the GTK main thread in the application). The menu library dispatches its events
// there, and every menu callback arrives there.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace tolva {

class SniTray {
 public:
  // Receives each diagnostic line ("warning: ..."); standard error when not given.
  using WarningSink = std::function<void(const std::string& line)>;

  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

  // Exports the item and its menu and registers with every StatusNotifierWatcher that
  // appears on the bus. A bus without a watcher (a desktop without a tray host) is not an
  // error: one warning line is written and the item waits for a host. The error is a
  // failure to reach the session bus, a bad icon or a menu entry that cannot be made.
  static Result<std::unique_ptr<SniTray>> create(TrayDefinition def, WarningSink warn = {});
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  const std::string& id() const;
  // The well-known bus name the item and its menu are exported under.
  const std::string& bus_name() const;
  const std::string& title() const;
  const std::string& tooltip() const;
  void set_title(std::string_view title);
  void set_tooltip(std::string_view tooltip);

  struct Impl;

 private:
  explicit SniTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The icon as a StatusNotifierItem pixmap: ARGB32 in network byte order (A, R, G, B per
// pixel), rows top to bottom, from 32-bit RGBA.
Result<std::vector<std::uint8_t>> rgba_to_sni_pixmap(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                     std::uint32_t height);

}  // namespace tolva
