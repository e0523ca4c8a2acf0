/*
 * Builds the headless driver's starting windows and page bridge from the application's own window
 * specs, grant table and updater settings, and turns a trigger line into calls on the headless
 * shell. A trigger's fields are checked before the shell is touched, and the application's own
 * handlers are passed along to it. A failure comes back as an error result, which the driver
 * writes as the line's reply. The caller drains the shell after a trigger, since its effects run
 * on the main thread.
 */
#include "driver_hooks.hpp"

#include <cmath>
#include <cstdlib>

#include "app/window_rules.hpp"
#include "context/app_context.hpp"

namespace tolva {

namespace {

// The driver's one monitor.
constexpr MonitorInfo kDriverMonitor{{0, 0}, {1920, 1080}, 1.0};

std::int32_t physical(double logical) {
  return static_cast<std::int32_t>(std::lround(logical * kDriverMonitor.scale_factor));
}

// A variable set to an empty text counts as unset, so the fallback is used then too.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

}  // namespace

std::string driver_page_url(const std::string& label) {
  const WindowSpec* spec = nullptr;
  // The list is kept for the life of the process, so `spec` can point into it. With no match it
  // stays null and the page is index.html.
  static const auto specs = app_window_specs();
  for (const auto& s : specs) {
    if (s.label == label) spec = &s;
  }
  return std::string(kAppOrigin) + "/" + (spec ? spec->page : std::string("index.html"));
}

std::unique_ptr<PageBridge> make_driver_bridge(HeadlessShell& shell, PageBridge::Deliver deliver) {
  static const GrantTable grants = build_grant_table();
  auto bridge = std::make_unique<PageBridge>(shell, grants, app_package_info().version(), nullptr, std::move(deliver),
                                             [](const std::string& label) { return driver_page_url(label); });
  auto settings = updater_settings();
  UpdaterConfig config{settings.endpoints, env_or("TOLVA_UPDATER_PUBKEY", settings.pubkey),
                       app_package_info().version(), env_or("TOLVA_UPDATER_TARGET", running_program_path().string())};
  bridge->set_updater(std::make_shared<Updater>(std::move(config)));
  return bridge;
}

std::vector<HeadlessWindowInit> driver_windows() {
  // The windows as the application context defines them, placed on the driver's monitor
  // the way the real shell places them.
  std::vector<HeadlessWindowInit> out;
  for (const auto& spec : app_window_specs()) {
    if (!spec.create) continue;
    HeadlessWindowInit w;
    w.label = spec.label;
    w.visible = spec.visible;
    // A hidden window starts without focus even when its spec asks for it.
    w.focused = spec.visible && spec.focus;
    w.size = {static_cast<std::uint32_t>(physical(spec.size.width)),
              static_cast<std::uint32_t>(physical(spec.size.height))};
    // An explicit position wins over centring; with neither, the window keeps the default position
    // of its init record.
    if (spec.position) {
      w.position = {physical(spec.position->x), physical(spec.position->y)};
    } else if (spec.center) {
      // The unsigned sizes are made signed before the subtraction, so a window wider than the
      // monitor gets a negative offset rather than a wrapped one: 800 wide gives (1920 - 800) / 2
      // = 560, 2000 wide gives -40.
      w.position = {
          kDriverMonitor.position.x +
              (static_cast<std::int32_t>(kDriverMonitor.size.width) - static_cast<std::int32_t>(w.size.width)) / 2,
          kDriverMonitor.position.y +
              (static_cast<std::int32_t>(kDriverMonitor.size.height) - static_cast<std::int32_t>(w.size.height)) / 2};
    }
    out.push_back(std::move(w));
  }
  return out;
}

namespace {

// A text field of a driver line: `fallback` when absent, an error reply when not a text.
Result<std::string> text_field(const Json& message, const char* key, std::string fallback) {
  auto it = message.find(key);
  if (it == message.end()) return fallback;
  // A null counts as present, so it is an error and does not give the fallback.
  if (!it->is_string()) return fail(std::string(key) + " must be a string");
  return it->get<std::string>();
}

}  // namespace

Result<void> run_driver_trigger(HeadlessShell& shell, const std::string& trigger, const Json& message) {
  if (trigger == "shortcut") {
    shell.press_shortcut(ShortcutState::Pressed);
    shell.press_shortcut(ShortcutState::Released);
    return {};
  }
  if (trigger == "tray-menu") {
    TOLVA_ASSIGN(auto item, text_field(message, "item", ""));
    if (!shell.click_tray_item(item)) return fail("no tray menu item " + item);
    return {};
  }
  if (trigger == "close-requested") {
    TOLVA_ASSIGN(auto label, text_field(message, "window", ""));
    if (!shell.request_close(label, handle_window_event)) return fail("no window " + label);
    return {};
  }
  if (trigger == "reopen") {
    auto it = message.find("hasVisibleWindows");
    // There is no default here: a missing, null or non-boolean value is refused before any event
    // is sent.
    if (it == message.end() || !it->is_boolean()) return fail("reopen needs a boolean hasVisibleWindows");
    shell.send_run_event(RunEvent{RunEvent::Kind::Reopen, it->get<bool>()}, handle_run_event);
    return {};
  }
  if (trigger == "second-instance") {
    std::vector<std::string> args;
    // Missing or null args mean an empty list. One entry that is not a string refuses the whole
    // trigger, before anything is handed over.
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
      if (!it->is_array()) return fail("second-instance args must be an array of strings");
      for (const auto& a : *it) {
        if (!a.is_string()) return fail("second-instance args must be an array of strings");
        args.push_back(a.get<std::string>());
      }
    }
    TOLVA_ASSIGN(auto cwd, text_field(message, "cwd", "/"));
    // The hand-over arrives off the main thread, as the single-instance guard delivers it.
    handle_second_instance(shell, std::move(args), std::move(cwd));
    return {};
  }
  return fail("unknown trigger " + trigger);
}

}  // namespace tolva
