/*
 * Assembles the application's constant configuration. build_app_context runs each piece builder
 * and gathers the results, with the page table it is given, into one AppContext. The pieces share
 * no state, so each can be built alone; the only order that matters is that the package is set
 * before the version text is made from it. The window specs and the grant table use the same two
 * labels, which tie a page's window to the operations it may call. The default icon is painted
 * pixel by pixel in code, with no image file read.
 */
#include "context/app_context.hpp"

#include <cmath>

#include "core/service_urls.hpp"
#include "core/text.hpp"

// Build settings: each build names its maker's download storage, its release pages and
// the key its updates are signed with (-D on the compiler line); the defaults below are
// placeholders that cannot resolve. The environment variables TOLVA_DOWNLOAD_URL and
// TOLVA_RELEASES_URL replace the two hosts at run time.
#ifndef TOLVA_DOWNLOAD_URL_DEFAULT
#define TOLVA_DOWNLOAD_URL_DEFAULT "https://download.tolva.invalid"
#endif
#ifndef TOLVA_RELEASES_URL_DEFAULT
#define TOLVA_RELEASES_URL_DEFAULT "https://github.com/tolva-ai/tolva-desktop"
#endif
#ifndef TOLVA_UPDATER_PUBKEY
#define TOLVA_UPDATER_PUBKEY                                                                                 \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQ2OTRENkE5ODY3RDIyNzIKUldSeUluMkdxZGFVUm1FZ1NLMEdP" \
  "dTN4VEIwdEFrKzQ2bWtvWjlvdkxBdkhuN2w0Tys2MVV3dTUK"
#endif
#ifndef TOLVA_BUNDLE_IDENTIFIER
#define TOLVA_BUNDLE_IDENTIFIER "ai.tolva.desktop"
#endif

namespace tolva {

// Each inner pair starts with a string, so the braces make a JSON object with two members and not
// an array of arrays.
Json UpdaterSettings::to_json() const { return Json{{"endpoints", endpoints}, {"pubkey", pubkey}}; }

// Joins the three numbers with dots and nothing else: 0, 1, 0 gives "0.1.0".
std::string PackageInfo::version() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// The label must match exactly; an unknown one gives null. The pointer aims into config.windows,
// so it is good only while that vector lives and is not changed.
const WindowSpec* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Only settings that matter to each window are assigned; the rest keep the WindowSpec defaults.
// The character window thus has no minimum size, and the panel has no position because it is
// centred.
std::vector<WindowSpec> app_window_specs() {
  WindowSpec main;
  main.label = kMainWindow;
  main.page = "index.html";
  main.title = "Tolva AI";
  main.position = LogicalPoint{100, 100};
  main.center = false;
  main.size = {240, 360};
  main.resizable = false;
  main.focus = true;
  main.transparent = true;
  main.visible = true;
  main.decorations = false;
  main.always_on_top = true;
  main.visible_on_all_workspaces = true;
  main.skip_taskbar = true;
  main.accept_first_mouse = true;
  main.shadow = false;
  // Alpha 0 goes with transparent above. Together with no decorations and no shadow it leaves the
  // window without a visible frame or backdrop of its own.
  main.background = {0, 0, 0, 0};

  WindowSpec mgnt;
  mgnt.label = kMgntWindow;
  mgnt.page = "mgnt/index.html";
  mgnt.title = "Tolva AI";
  mgnt.center = true;
  mgnt.size = {1280, 870};
  // The lower limit for resizing; it has to stay at or below the starting size of 1280 × 870.
  mgnt.min_size = LogicalExtent{1000, 700};
  mgnt.resizable = true;
  mgnt.focus = false;
  mgnt.transparent = false;
  // Starts hidden and without focus: show_mgnt_window shows and focuses it on demand.
  mgnt.visible = false;
  mgnt.decorations = true;
  mgnt.accept_first_mouse = true;
  mgnt.shadow = true;
  mgnt.background = {14, 14, 18, 255};
  return {main, mgnt};
}

// The remote grants call this one by one, so each grant carries its own parsed copy of the
// pattern.
UrlPattern build_dev_origin_pattern() {
  // A constant that is known to parse.
  return UrlPattern::parse(kDevServerOrigin).value();
}

// Maps an operation's full name, "plugin:" + plugin + "|" + command, to the grants that allow it.
// "plugin:window|title" gets three grants (main local, mgnt local, mgnt remote),
// "plugin:window|set_size" gets one for main, and "plugin:updater|check" gets two for mgnt. An
// operation in none of the lists below has no entry at all.
GrantTable build_grant_table() {
  struct Plugin {
    std::string_view name;
    std::vector<std::string_view> commands;
  };
  // clang-format off
  const std::vector<Plugin> shared = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position", "inner_size",
        "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme",
        "title"}},
  };
  // clang-format on
  const std::vector<std::string_view> character_only = {"plugin:shell|open", "plugin:window|set_position",
                                                        "plugin:window|set_size", "plugin:window|start_dragging"};
  // The updater's operations are granted to the management panel alone; the character window gets
  // no grant for them.
  const std::vector<std::string_view> mgnt_only = {"plugin:updater|check", "plugin:updater|download",
                                                   "plugin:updater|download_and_install", "plugin:updater|install"};

  // A local grant carries no URL pattern; the label and the context are its whole condition.
  auto local = [](std::string label) {
    return CommandGrant{{std::move(label)}, CommandGrant::Context::Local, std::nullopt};
  };
  // A remote grant is tied to the development server's origin. It is handed out for "mgnt" only,
  // so the character window has no remote grants.
  auto remote = [](std::string label) {
    return CommandGrant{{std::move(label)}, CommandGrant::Context::Remote, build_dev_origin_pattern()};
  };

  GrantTable table;
  for (const auto& p : shared) {
    for (auto cmd : p.commands) {
      // Indexing creates an empty list for a new name and returns the existing one otherwise, so
      // grants add up if a name occurs in more than one list.
      auto& list = table["plugin:" + std::string(p.name) + "|" + std::string(cmd)];
      // These literals must stay equal to kMainWindow and kMgntWindow, since the grants are made
      // for windows by label.
      list.push_back(local("main"));
      list.push_back(local("mgnt"));
      list.push_back(remote("mgnt"));
    }
  }
  for (auto key : character_only) table[std::string(key)].push_back(local("main"));
  for (auto key : mgnt_only) {
    auto& list = table[std::string(key)];
    list.push_back(local("mgnt"));
    list.push_back(remote("mgnt"));
  }
  return table;
}

namespace {

// Coverage of one pixel by a shape, from a 4 × 4 grid of samples.
template <class Inside>
double coverage(int px, int py, Inside inside) {
  // The samples sit at the centres of the sixteen sub-squares, at offsets 0.125, 0.375, 0.625 and
  // 0.875 on each axis. A pixel with 8 samples inside gives 0.5, which softens the shape's edge.
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx)
      if (inside(px + (sx + 0.5) / 4.0, py + (sy + 0.5) / 4.0)) ++hits;
  return hits / 16.0;
}

// Paints `color` over the pixel with the given coverage ("over" compositing).
void paint(std::vector<std::uint8_t>& img, int w, int x, int y, Rgba color, double cover) {
  // A pixel the shape does not touch is left exactly as it was.
  if (cover <= 0) return;
  // Four bytes per pixel, row by row: x = 1, y = 1 at width 32 starts at byte (32 + 1) * 4 = 132.
  // The caller keeps x and y inside the image, as nothing here checks them.
  auto* p = &img[(static_cast<std::size_t>(y) * w + x) * 4];
  double sa = color.a / 255.0 * cover, da = p[3] / 255.0;
  double oa = sa + da * (1 - sa);
  // Guards the division in mix: a fully transparent colour over a fully transparent pixel would
  // divide by zero.
  if (oa <= 0) return;
  auto mix = [&](std::uint8_t s, std::uint8_t d) {
    // The stored colours are not premultiplied, so each is weighted by its alpha and the sum
    // divided by the resulting alpha. Red 127 at half coverage over an empty pixel gives 127 * 0.5
    // / 0.5 = 127 with alpha 128: the edge fades without darkening.
    return static_cast<std::uint8_t>(std::lround((s * sa + d * da * (1 - sa)) / oa));
  };
  p[0] = mix(color.r, p[0]);
  p[1] = mix(color.g, p[1]);
  p[2] = mix(color.b, p[2]);
  p[3] = static_cast<std::uint8_t>(std::lround(oa * 255));
}

}  // namespace

// Each pixel starts transparent and receives the shapes from back to front: ring, face, eyes,
// stars. The eyes must follow the face, or its opaque white would cover them.
IconImage default_window_icon() {
  constexpr int kSize = 32;
  IconImage icon{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  const Rgba ring{0x7F, 0x77, 0xDD, 0xFF}, face{0xFF, 0xFF, 0xFF, 0xFF}, eye{0x26, 0x21, 0x5C, 0xFF},
      sparkle{0xAF, 0xA9, 0xEC, 0xFF};
  const double cx = 14, cy = 17;
  auto dist = [](double x, double y, double ox, double oy) { return std::hypot(x - ox, y - oy); };
  struct Star {
    double x, y, r;
  };
  // Centre and reach of each star. The furthest tip, 29.5 + 2.2 = 31.7, still fits the 32-pixel
  // width, and none of the stars touches the ring.
  const Star stars[] = {{26.5, 5.5, 3.6}, {29.5, 12.0, 2.2}, {21.5, 2.8, 1.8}};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      paint(icon.rgba, kSize, x, y, ring, coverage(x, y, [&](double u, double v) {
              double d = dist(u, v, cx, cy);
              // The ring ends at 11 and the face at 9.5, so a narrow band between them stays
              // unpainted.
              return d >= 11.0 && d <= 13.0;
            }));
      paint(icon.rgba, kSize, x, y, face,
            coverage(x, y, [&](double u, double v) { return dist(u, v, cx, cy) <= 9.5; }));
      for (double ex : {cx - 3.2, cx + 3.2}) {
        paint(icon.rgba, kSize, x, y, eye, coverage(x, y, [&](double u, double v) {
                // Offsets scaled by the half-axes turn the ellipse test into a unit-circle test.
                // The eyes are 2.8 wide and 4 high, centred at x = 10.8 and 17.2, y = 16.5.
                double dx = (u - ex) / 1.4, dy = (v - (cy - 0.5)) / 2.0;
                return dx * dx + dy * dy <= 1.0;
              }));
      }
      for (const auto& s : stars) {
        // A four-pointed star: |dx|^0.5 + |dy|^0.5 <= r^0.5.
        paint(icon.rgba, kSize, x, y, sparkle, coverage(x, y, [&](double u, double v) {
                // With r = 3.6 the shape reaches 3.6 along an axis but only 0.9 in x and y on the
                // diagonal, which draws the sides inwards.
                return std::sqrt(std::abs(u - s.x)) + std::sqrt(std::abs(v - s.y)) <= std::sqrt(s.r);
              }));
      }
    }
  }
  return icon;
}

UpdaterSettings updater_settings() {
  // Trailing slashes are removed because the paths below begin with one; a base ending in "/"
  // would otherwise produce "//".
  const std::string download = without_trailing_slashes(service_url("DOWNLOAD", TOLVA_DOWNLOAD_URL_DEFAULT));
  const std::string releases = without_trailing_slashes(service_url("RELEASES", TOLVA_RELEASES_URL_DEFAULT));
  return UpdaterSettings{{download + "/desktop/update.json", releases + "/releases/latest/download/latest.json"},
                         TOLVA_UPDATER_PUBKEY};
}

// Positional values: name, major, minor, patch, program name. A new version is set here, and the
// configuration's version text follows from it.
PackageInfo app_package_info() { return PackageInfo{"Tolva AI", 0, 1, 0, "tolva"}; }

AppContext build_app_context(EmbeddedAssetTable assets) {
  AppContext ctx;
  ctx.package = app_package_info();
  auto& c = ctx.config;
  c.product_name = "Tolva AI";
  // Needs ctx.package to be filled already; before that the numbers are all zero and the text
  // would be "0.0.0".
  c.version = ctx.package.version();
  c.identifier = TOLVA_BUNDLE_IDENTIFIER;
  c.frontend_dist = "../src";
  c.windows = app_window_specs();
  c.macos_private_api = true;
  c.global_page_api = true;
  c.gtk_app_id = false;
  c.updater = updater_settings();
  // Only the names are recorded here; default_icon below is painted by default_window_icon and not
  // loaded from these files.
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
  c.bundle.macos_minimum_system_version = "10.13";
  // Moves the table's lists without copying file data. Its entries are views, so the bytes behind
  // them must outlive the context.
  ctx.assets = std::move(assets);
  ctx.default_icon = default_window_icon();
  ctx.grants = build_grant_table();
  // Stores a view of the script, so the text must live as long as the context.
  ctx.page_scripts = {page_bridge_script()};
  return ctx;
}

}  // namespace tolva
