// The shell's front: what every backend shares, done once here before a backend's part runs.

#include "shell/shell.hpp"

#include <utility>

namespace tolva {

namespace {

// Each public call wraps its work in a lambda, and query_on_main runs it on the main thread and
// returns its value. Inside, calls that change something record their text first; then the window
// or tray is looked up, and the backend's virtual part does the real work. Most window calls share
// this order through on_window, while start_drag and the tray calls spell it out themselves.
// run_on_main and, off the main thread, run_unit_on_main and exit queue their work instead of
// waiting for it.
const char* policy_name(ActivationPolicy p) { return p == ActivationPolicy::Regular ? "regular" : "accessory"; }

Error no_window() { return fail("window not found"); }
Error no_tray() { return fail("tray icon not found"); }

}  // namespace

// The window of `label`, on the main thread, handed to `part` once `call` (when not empty)
// is recorded; "window not found" when there is none.
template <class F>
auto Shell::on_window(std::string_view label, std::string call, F part) {
  // The return type is spelled out because the two returns differ: no_window() gives an Error and
  // `part` gives a Result, which a lambda cannot deduce together. Capturing by reference holds
  // because the caller waits until the lambda has finished.
  return query_on_main(*this, [&]() -> decltype(part(std::declval<WindowRecord&>())) {
    // Recording comes before the look-up, so a call on an unknown label still leaves its line:
    // show_window("x") records "show_window(x)" and then fails.
    if (!call.empty()) record_call(std::move(call));
    WindowRecord* w = find_window(label);
    if (!w) return no_window();
    return part(*w);
  });
}

// ----- windows ---------------------------------------------------------------------------

bool Shell::has_window(std::string_view label) {
  // A missing window is an answer here and not an error, so this bypasses on_window.
  return query_on_main(*this, [&] { return find_window(label) != nullptr; });
}

Result<void> Shell::show_window(std::string_view label) {
  return on_window(label, "show_window(" + std::string(label) + ")",
                   [&](WindowRecord& w) { return show_window_part(w); });
}

Result<void> Shell::hide_window(std::string_view label) {
  return on_window(label, "hide_window(" + std::string(label) + ")",
                   [&](WindowRecord& w) { return hide_window_part(w); });
}

Result<void> Shell::focus_window(std::string_view label) {
  return on_window(label, "focus_window(" + std::string(label) + ")",
                   [&](WindowRecord& w) { return focus_window_part(w); });
}

// The empty call text keeps a pure query out of the record; the other getters do the same.
Result<bool> Shell::is_window_visible(std::string_view label) {
  return on_window(label, {}, [&](WindowRecord& w) { return is_window_visible_part(w); });
}

Result<bool> Shell::is_window_focused(std::string_view label) {
  return on_window(label, {}, [&](WindowRecord& w) { return is_window_focused_part(w); });
}

// Label "main" with 800 by 600 records "set_inner_size(main,800x600)".
Result<void> Shell::set_inner_size(std::string_view label, PhysicalSize size) {
  return on_window(label,
                   "set_inner_size(" + std::string(label) + "," + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + ")",
                   [&](WindowRecord& w) { return set_inner_size_part(w, size); });
}

// Coordinates are signed, so a record can read "set_outer_position(main,-10,20)".
Result<void> Shell::set_outer_position(std::string_view label, PhysicalPosition pos) {
  return on_window(label,
                   "set_outer_position(" + std::string(label) + "," + std::to_string(pos.x) + "," +
                       std::to_string(pos.y) + ")",
                   [&](WindowRecord& w) { return set_outer_position_part(w, pos); });
}

Result<PhysicalPosition> Shell::outer_position(std::string_view label) {
  return on_window(label, {}, [&](WindowRecord& w) { return outer_position_part(w); });
}

Result<PhysicalSize> Shell::inner_size(std::string_view label) {
  return on_window(label, {}, [&](WindowRecord& w) { return inner_size_part(w); });
}

// Two layers of absence: the Result fails when the window is missing, while an empty optional
// inside a success is the backend's own answer.
Result<std::optional<MonitorInfo>> Shell::current_monitor(std::string_view label) {
  return on_window(label, {}, [&](WindowRecord& w) { return current_monitor_part(w); });
}

// Written out instead of using on_window, because a missing window must also run `on_end` before
// the error returns.
Result<void> Shell::start_drag(std::string_view label, std::function<void()> on_end) {
  return query_on_main(*this, [&]() -> Result<void> {
    record_call("start_drag(" + std::string(label) + ")");
    WindowRecord* w = find_window(label);
    if (!w) {
      // An empty `on_end` is skipped, since calling an empty std::function throws.
      if (on_end) on_end();
      return no_window();
    }
    // The move passes on the duty to run `on_end`; from here on this function must not call it,
    // even when the part returns an error.
    return start_drag_part(*w, std::move(on_end));
  });
}

Result<void> Shell::set_title_bar_style(std::string_view label, TitleBarStyle style) {
  return on_window(label,
                   "set_title_bar_style(" + std::string(label) + "," +
                       (style == TitleBarStyle::Overlay ? "overlay" : "visible") + ")",
                   [&](WindowRecord& w) { return set_title_bar_style_part(w, style); });
}

// ----- application -----------------------------------------------------------------------

Result<void> Shell::set_activation_policy(ActivationPolicy policy) {
  return query_on_main(*this, [&] {
    record_call(std::string("set_activation_policy(") + policy_name(policy) + ")");
    return set_activation_policy_part(policy);
  });
}

Result<void> Shell::set_dock_visible(bool visible) {
  return query_on_main(*this, [&] {
    record_call(std::string("set_dock_visible(") + (visible ? "true" : "false") + ")");
    return set_dock_visible_part(visible);
  });
}

Result<void> Shell::show_app() {
  return query_on_main(*this, [&] {
    record_call("show_app()");
    return show_app_part();
  });
}

Result<void> Shell::hide_app() {
  return query_on_main(*this, [&] {
    record_call("hide_app()");
    return hide_app_part();
  });
}

// ----- main thread -----------------------------------------------------------------------

void Shell::run_on_main(std::function<void()> fn) { run_on_main_part(std::move(fn)); }

// On the main thread `fn` runs before this returns, ahead of work still queued. From another
// thread this returns first, so `fn` must own whatever it captures.
void Shell::run_unit_on_main(std::function<void()> fn) {
  if (on_main_thread())
    fn();
  else
    run_on_main(std::move(fn));
}

bool Shell::on_main_thread() const { return on_main_thread_part(); }

// ----- tray and shortcut -----------------------------------------------------------------

Result<void> Shell::create_tray(TrayDefinition def) {
  return query_on_main(*this, [&] {
    // The id is read before `def` is moved into the part.
    record_call("create_tray(" + def.id + ")");
    return create_tray_part(std::move(def));
  });
}

bool Shell::tray_exists(std::string_view id) {
  return query_on_main(*this, [&] { return tray_exists_part(id); });
}

Result<void> Shell::set_tray_title(std::string_view id, std::string_view title) {
  return query_on_main(*this, [&]() -> Result<void> {
    record_call("set_tray_title(" + std::string(title) + ")");
    // The check and the part share one piece of main-thread work, so no other queued work can come
    // between them. The record above holds the title, not the id.
    if (!tray_exists_part(id)) return no_tray();
    return set_tray_title_part(id, title);
  });
}

Result<void> Shell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return query_on_main(*this, [&]() -> Result<void> {
    record_call("set_tray_tooltip(" + std::string(tooltip) + ")");
    if (!tray_exists_part(id)) return no_tray();
    return set_tray_tooltip_part(id, tooltip);
  });
}

Result<void> Shell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  return query_on_main(*this, [&] {
    record_call("register_shortcut(" + std::string(accelerator) + ")");
    return register_shortcut_part(accelerator, std::move(handler));
  });
}

void Shell::exit(int code) {
  if (!on_main_thread()) {
    // Queues a second pass through this same function, which then takes the main-thread path; the
    // call is therefore recorded once. `code` is captured by value because the caller does not
    // wait.
    run_on_main([this, code] { exit(code); });
    return;
  }
  record_call("exit(" + std::to_string(code) + ")");
  exit_part(code);
}

}  // namespace tolva
