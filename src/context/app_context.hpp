#pragma once
// The application context: the program's constant configuration — who the application
// is, the two windows and how they look, the updater's settings, which built-in page
// operations each page may call, and the pages it serves. Nothing here is read from disk
// or from the user; it is built once at start and read-only afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/page_store.hpp"
#include "core/json.hpp"
#include "shell/grants.hpp"

namespace tolva {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct LogicalPoint {
  double x = 0, y = 0;
};
struct LogicalExtent {
  double width = 0, height = 0;
};

enum class WindowTitleBarStyle { Visible, Overlay };

// The two windows' labels: the character window and the management panel.
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kMgntWindow = "mgnt";

// One window, in logical pixels; nullopt means the setting is absent and the shell's
// default applies.
struct WindowSpec {
  std::string label;
  std::string page;  // path in the page store, relative to its root
  std::string title;
  bool create = true;
  std::optional<LogicalPoint> position;
  bool center = false;
  LogicalExtent size;
  std::optional<LogicalExtent> min_size;
  std::optional<LogicalExtent> max_size;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  WindowTitleBarStyle title_bar_style = WindowTitleBarStyle::Visible;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  Rgba background;
  bool drag_drop_enabled = true;
  bool link_preview = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool https_scheme = false;
  bool javascript_disabled = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // tried in this order
  std::string pubkey;                  // minisign public key file, standard Base64
  // The plug-in's settings as the shell's configuration holds them: {"endpoints", "pubkey"}.
  Json to_json() const;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // the folder the page store is made from
  std::optional<std::string> dev_url;
  std::vector<WindowSpec> windows;  // "main" then "mgnt"
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool macos_private_api = true;
  bool global_page_api = true;
  bool gtk_app_id = false;
  UpdaterSettings updater;
  struct Bundle {
    std::vector<std::string> icons;
    std::string macos_minimum_system_version;
  } bundle;
};

struct PackageInfo {
  std::string name;
  std::uint32_t major = 0, minor = 0, patch = 0;
  std::string program_name;  // given to GLib as the program's name (g_set_prgname)
  std::string version() const;
};

// 32-bit RGBA, rows top to bottom.
struct IconImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  IconImage default_icon;
  PackageInfo package;
  GrantTable grants;
  // Injected at document start into every page of both windows: the page bridge, which
  // creates the page API object.
  std::vector<std::string_view> page_scripts;

  const WindowSpec* window(std::string_view label) const;
};

inline constexpr std::string_view kDevServerOrigin = "http://localhost:5173/*";

AppContext build_app_context(EmbeddedAssetTable assets);
UrlPattern build_dev_origin_pattern();

// Pieces of the context, each fixed at build time.
PackageInfo app_package_info();
std::vector<WindowSpec> app_window_specs();
GrantTable build_grant_table();
IconImage default_window_icon();
UpdaterSettings updater_settings();

// The page bridge script (embedded from src/shell/bridge.js at build time).
std::string_view page_bridge_script();

}  // namespace tolva
