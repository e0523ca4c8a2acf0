/*
 * Implements the shell's window, tray, shortcut and application operations on plain data, so that
 * tests need no desktop and can inspect the outcome. One thread plays the main thread and runs
 * queued functions in order; the helpers that imitate a user or the system post their work to it.
 * One mutex guards the recorded state and another the queue, and both are released before a
 * callback runs, because callbacks may call back into the shell. Tests usually trigger something,
 * drain the queue, then read a snapshot of the state or the call list.
 */
#include "headless_shell.hpp"

#include <future>

namespace tolva {

namespace {

const char* policy_name(ActivationPolicy p) { return p == ActivationPolicy::Regular ? "regular" : "accessory"; }

Json menu_json(const std::vector<TrayMenuEntry>& entries) {
  Json out = Json::array();
  for (const auto& e : entries) {
    switch (e.kind) {
      case TrayMenuEntry::Kind::Item: out.push_back({{"kind", "item"}, {"id", e.id}, {"label", e.label}}); break;
      case TrayMenuEntry::Kind::Separator: out.push_back({{"kind", "separator"}}); break;
      case TrayMenuEntry::Kind::Submenu:
        out.push_back({{"kind", "submenu"}, {"label", e.label}, {"items", menu_json(e.children)}});
        break;
    }
  }
  return out;
}

bool menu_has(const std::vector<TrayMenuEntry>& entries, const std::string& id) {
  for (const auto& e : entries) {
    // Only items can match; a submenu is searched for its children, not for its own id.
    if (e.kind == TrayMenuEntry::Kind::Item && e.id == id) return true;
    if (e.kind == TrayMenuEntry::Kind::Submenu && menu_has(e.children, id)) return true;
  }
  return false;
}

}  // namespace

HeadlessShell::HeadlessShell(std::vector<HeadlessWindowInit> windows, MonitorInfo monitor) : monitor_(monitor) {
  // Filled before the thread exists, so no lock is needed. Of two windows with the same label the
  // first is kept.
  for (auto& w : windows) windows_.try_emplace(w.label, w.visible, w.focused, w.position, w.size);
  std::promise<void> started;
  auto fut = started.get_future();
  main_ = std::thread([this, &started] {
    main_id_ = std::this_thread::get_id();
    started.set_value();
    loop();
  });
  // Holds the constructor until the thread has stored its id, which on_main_thread_part later
  // reads without a lock.
  fut.wait();
}

HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard lk(queue_mu_);
    // Set under the queue's lock, so the loop cannot miss it between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  queue_cv_.notify_all();
  if (main_.joinable()) main_.join();
}

void HeadlessShell::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lk(queue_mu_);
      queue_cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
      // Stopping is not enough to leave: with two functions still queued, both run first and the
      // loop returns on the pass after them.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Called with the queue unlocked, so the function may itself queue more work.
    fn();
  }
}

void HeadlessShell::set_page_event_sink(PageEventSink sink) {
  std::lock_guard lk(mu_);
  sink_ = std::move(sink);
}

void HeadlessShell::set_page_batching(DeferredPageEventSink deferred, std::function<void()> flush) {
  std::lock_guard lk(mu_);
  deferred_sink_ = std::move(deferred);
  flush_sink_ = std::move(flush);
}

void HeadlessShell::record_call(std::string call) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(call));
}

// Only the main thread adds or removes windows, and it is the one that looks them up.
Shell::WindowRecord* HeadlessShell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<void> HeadlessShell::show_window_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  // Focus is left as it was; showing a window does not raise it over another.
  w->visible = true;
  return {};
}

Result<void> HeadlessShell::hide_window_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  w->visible = false;
  // A hidden window gives up its focus, and no other window receives it.
  w->focused = false;
  return {};
}

Result<void> HeadlessShell::focus_window_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  // Cleared everywhere first, so that one window at most holds the focus afterwards.
  for (auto& [_, other] : windows_) other.focused = false;
  w->focused = true;
  return {};
}

Result<bool> HeadlessShell::is_window_visible_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  // Hiding the application leaves each window's own flag alone, so showing it again brings back
  // just the windows that were visible before.
  return w->visible && !app_hidden_;
}

Result<bool> HeadlessShell::is_window_focused_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  return w->focused;
}

Result<void> HeadlessShell::set_inner_size_part(WindowRecord& rec, PhysicalSize size) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  w->size = size;
  return {};
}

Result<void> HeadlessShell::set_outer_position_part(WindowRecord& rec, PhysicalPosition pos) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  w->position = pos;
  return {};
}

Result<PhysicalPosition> HeadlessShell::outer_position_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  return w->position;
}

Result<PhysicalSize> HeadlessShell::inner_size_part(WindowRecord& rec) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  return w->size;
}

Result<std::optional<MonitorInfo>> HeadlessShell::current_monitor_part(WindowRecord&) {
  // Every window is reported on the one monitor given to the constructor.
  return std::optional<MonitorInfo>(monitor_);
}

Result<void> HeadlessShell::start_drag_part(WindowRecord&, std::function<void()> on_end) {
  // Without a pointer the drag is over as soon as it has begun.
  if (on_end) on_end();
  return {};
}

Result<void> HeadlessShell::set_title_bar_style_part(WindowRecord& rec, TitleBarStyle style) {
  std::lock_guard lk(mu_);
  auto* w = window_of(rec);
  w->title_bar = style;
  return {};
}

Result<void> HeadlessShell::set_activation_policy_part(ActivationPolicy policy) {
  std::lock_guard lk(mu_);
  policy_ = policy;
  // A regular application has a Dock icon, an accessory one has none.
  dock_visible_ = policy == ActivationPolicy::Regular;
  return {};
}

Result<void> HeadlessShell::set_dock_visible_part(bool visible) {
  std::lock_guard lk(mu_);
  // Independent of the policy until that is next set: a regular application can be reported with
  // its Dock icon hidden, and a new policy overrides this value.
  dock_visible_ = visible;
  return {};
}

Result<void> HeadlessShell::show_app_part() {
  std::lock_guard lk(mu_);
  app_hidden_ = false;
  return {};
}

Result<void> HeadlessShell::hide_app_part() {
  std::lock_guard lk(mu_);
  app_hidden_ = true;
  return {};
}

void HeadlessShell::run_on_main_part(std::function<void()> fn) {
  {
    std::lock_guard lk(queue_mu_);
    // Work that arrives once shutdown has begun is dropped, as the loop may already have returned.
    if (stopping_) return;
    queue_.push_back(std::move(fn));
  }
  queue_cv_.notify_one();
}

bool HeadlessShell::on_main_thread_part() const { return std::this_thread::get_id() == main_id_; }

void HeadlessShell::deliver_to_pages(std::string_view name, const OrderedJson& payload) {
  PageEventSink sink;
  {
    std::lock_guard lk(mu_);
    // Copied under the lock and called after it is released: a sink that calls back into the shell
    // would otherwise block on the same mutex.
    sink = sink_;
  }
  if (sink) sink(std::string(name), payload);
}

void HeadlessShell::deliver_to_pages_deferred(std::string_view name, const OrderedJson& payload,
                                              std::string_view payload_text) {
  DeferredPageEventSink deferred;
  PageEventSink sink;
  {
    std::lock_guard lk(mu_);
    // The deferred sink takes precedence and the plain one is used only in its absence, so an
    // event is not delivered twice.
    if (deferred_sink_)
      deferred = deferred_sink_;
    else
      sink = sink_;
  }
  if (deferred)
    deferred(std::string(name), payload, payload_text);
  else if (sink)
    sink(std::string(name), payload);
}

void HeadlessShell::flush_pages() {
  std::function<void()> flush;
  {
    std::lock_guard lk(mu_);
    flush = flush_sink_;
  }
  if (flush) flush();
}

Result<void> HeadlessShell::create_tray_part(TrayDefinition def) {
  std::lock_guard lk(mu_);
  // A preset failure returns before anything is changed, so a tray created earlier remains.
  if (tray_failure_) return fail(*tray_failure_);
  // Replaces any earlier tray, and the title and tooltip start empty again.
  tray_ = TrayState{std::move(def), "", ""};
  return {};
}

bool HeadlessShell::tray_exists_part(std::string_view id) {
  std::lock_guard lk(mu_);
  return tray_ && tray_->def.id == id;
}

Result<void> HeadlessShell::set_tray_title_part(std::string_view, std::string_view title) {
  std::lock_guard lk(mu_);
  // There is a single tray, so the id is not compared; a tray must have been created before this
  // is called.
  tray_->title = std::string(title);
  return {};
}

Result<void> HeadlessShell::set_tray_tooltip_part(std::string_view, std::string_view tooltip) {
  std::lock_guard lk(mu_);
  tray_->tooltip = std::string(tooltip);
  return {};
}

Result<void> HeadlessShell::register_shortcut_part(std::string_view accelerator,
                                                   std::function<void(ShortcutState)> handler) {
  std::lock_guard lk(mu_);
  // On failure the earlier shortcut and handler stay; on success both are replaced, since one
  // shortcut is held at a time.
  if (shortcut_failure_) return fail(*shortcut_failure_);
  shortcut_ = std::string(accelerator);
  shortcut_handler_ = std::move(handler);
  return {};
}

void HeadlessShell::exit_part(int code) {
  {
    std::lock_guard lk(mu_);
    // The first code wins: after exits with 3 and then 0, the code stays 3.
    if (!exit_code_) exit_code_ = code;
  }
  exit_cv_.notify_all();
}

Json HeadlessShell::state() {
  // Held for the whole snapshot, so windows, tray and exit code all belong to the same moment.
  std::lock_guard lk(mu_);
  Json windows = Json::object();
  for (auto& [label, w] : windows_) {
    windows[label] = {{"visible", w.visible},
                      {"focused", w.focused},
                      {"position", {{"x", w.position.x}, {"y", w.position.y}}},
                      {"size", {{"width", w.size.width}, {"height", w.size.height}}},
                      {"titleBarStyle", w.title_bar == TitleBarStyle::Overlay ? "overlay" : "visible"}};
  }
  Json tray = nullptr;
  if (tray_) {
    tray = {{"id", tray_->def.id},
            {"title", tray_->title},
            {"tooltip", tray_->tooltip},
            {"menuOnLeftClick", tray_->def.menu_on_left_click},
            {"menu", menu_json(tray_->def.menu)}};
  }
  return {{"windows", windows},
          {"activationPolicy", policy_name(policy_)},
          {"dockVisible", dock_visible_},
          {"appHidden", app_hidden_},
          {"tray", tray},
          {"shortcut", shortcut_ ? Json(*shortcut_) : Json(nullptr)},
          {"exitCode", exit_code_ ? Json(*exit_code_) : Json(nullptr)}};
}

std::vector<std::string> HeadlessShell::calls() {
  std::lock_guard lk(mu_);
  return calls_;
}

void HeadlessShell::press_shortcut(ShortcutState state) {
  run_on_main([this, state] {
    std::function<void(ShortcutState)> h;
    {
      std::lock_guard lk(mu_);
      // Looked up when the press is handled, not when it is queued, so a handler registered by
      // work already in the queue is the one that runs.
      h = shortcut_handler_;
    }
    if (h) h(state);
  });
}

bool HeadlessShell::click_tray_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lk(mu_);
    // False means there is no such item now. True means the item exists, even if the tray has no
    // handler, and the handler may not have run yet.
    if (!tray_ || !menu_has(tray_->def.menu, id)) return false;
    handler = tray_->def.on_menu;
  }
  if (handler) run_on_main([handler, id] { handler(id); });
  return true;
}

bool HeadlessShell::request_close(const std::string& label, const WindowEventHandler& handler) {
  if (!has_window(label)) return false;
  run_on_main([this, label, handler] {
    record_call("close_requested(" + label + ")");
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    // The handler gets the event by reference and can set close_prevented. For "main" the call
    // list then holds close_requested(main) alone; otherwise destroy_window(main) follows.
    if (handler) handler(*this, label, event);
    if (!event.close_prevented) {
      record_call("destroy_window(" + label + ")");
      // Locked only at this point, because record_call takes the same mutex and the handler may do
      // so through the shell.
      std::lock_guard lk(mu_);
      windows_.erase(label);
    }
  });
  return true;
}

void HeadlessShell::send_run_event(RunEvent event, const std::function<void(Shell&, RunEvent&)>& handler) {
  // The lambda owns a copy of the event, mutable so that the handler can change it; the caller's
  // event is unaffected.
  run_on_main([this, event, handler]() mutable {
    record_call(std::string("run_event(") + (event.kind == RunEvent::Kind::Reopen ? "reopen" : "exit-requested") + ")");
    if (handler) handler(*this, event);
  });
}

void HeadlessShell::set_shortcut_failure(std::optional<std::string> error) {
  std::lock_guard lk(mu_);
  shortcut_failure_ = std::move(error);
}

void HeadlessShell::set_tray_failure(std::optional<std::string> error) {
  std::lock_guard lk(mu_);
  tray_failure_ = std::move(error);
}

void HeadlessShell::drain() {
  // The main thread would wait here for a function that only it can run.
  if (on_main_thread()) return;
  std::promise<void> done;
  auto fut = done.get_future();
  // The queue is first in, first out, so once this runs all work queued before it has finished;
  // work queued later is not waited for.
  run_on_main([&done] { done.set_value(); });
  fut.wait();
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lk(mu_);
  return exit_code_;
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lk(mu_);
  // The condition is tested before sleeping, so an exit that came before this call returns at
  // once.
  exit_cv_.wait(lk, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

}  // namespace tolva
