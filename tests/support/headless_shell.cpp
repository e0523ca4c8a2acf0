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
    if (e.kind == TrayMenuEntry::Kind::Item && e.id == id) return true;
    if (e.kind == TrayMenuEntry::Kind::Submenu && menu_has(e.children, id)) return true;
  }
  return false;
}

Error no_window() { return fail("window not found"); }

}  // namespace

HeadlessShell::HeadlessShell(std::vector<HeadlessWindowInit> windows, MonitorInfo monitor) : monitor_(monitor) {
  for (auto& w : windows) windows_[w.label] = WindowState{w.visible, w.focused, w.position, w.size};
  std::promise<void> started;
  auto fut = started.get_future();
  main_ = std::thread([this, &started] {
    main_id_ = std::this_thread::get_id();
    started.set_value();
    loop();
  });
  fut.wait();
}

HeadlessShell::~HeadlessShell() {
  {
    std::lock_guard lk(queue_mu_);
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
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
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

void HeadlessShell::record(std::string call) {
  std::lock_guard lk(mu_);
  calls_.push_back(std::move(call));
}

HeadlessShell::WindowState* HeadlessShell::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lk(mu_);
  return window(label) != nullptr;
}

Result<void> HeadlessShell::show_window(std::string_view label) {
  record("show_window(" + std::string(label) + ")");
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  w->visible = true;
  return {};
}

Result<void> HeadlessShell::hide_window(std::string_view label) {
  record("hide_window(" + std::string(label) + ")");
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  w->visible = false;
  w->focused = false;
  return {};
}

Result<void> HeadlessShell::focus_window(std::string_view label) {
  record("focus_window(" + std::string(label) + ")");
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  for (auto& [_, other] : windows_) other.focused = false;
  w->focused = true;
  return {};
}

Result<bool> HeadlessShell::is_window_visible(std::string_view label) {
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  return w->visible && !app_hidden_;
}

Result<bool> HeadlessShell::is_window_focused(std::string_view label) {
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  return w->focused;
}

Result<void> HeadlessShell::set_inner_size(std::string_view label, PhysicalSize size) {
  record("set_inner_size(" + std::string(label) + "," + std::to_string(size.width) + "x" + std::to_string(size.height) +
         ")");
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  w->size = size;
  return {};
}

Result<void> HeadlessShell::set_outer_position(std::string_view label, PhysicalPosition pos) {
  record("set_outer_position(" + std::string(label) + "," + std::to_string(pos.x) + "," + std::to_string(pos.y) + ")");
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  w->position = pos;
  return {};
}

Result<PhysicalPosition> HeadlessShell::outer_position(std::string_view label) {
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  return w->position;
}

Result<PhysicalSize> HeadlessShell::inner_size(std::string_view label) {
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  return w->size;
}

Result<std::optional<MonitorInfo>> HeadlessShell::current_monitor(std::string_view label) {
  std::lock_guard lk(mu_);
  if (!window(label)) return no_window();
  return std::optional<MonitorInfo>(monitor_);
}

Result<void> HeadlessShell::start_drag(std::string_view label, std::function<void()> on_end) {
  record("start_drag(" + std::string(label) + ")");
  bool found;
  {
    std::lock_guard lk(mu_);
    found = window(label) != nullptr;
  }
  // Without a pointer the drag is over as soon as it has begun.
  if (on_end) on_end();
  if (!found) return no_window();
  return {};
}

Result<void> HeadlessShell::set_title_bar_style(std::string_view label, TitleBarStyle style) {
  record("set_title_bar_style(" + std::string(label) + "," + (style == TitleBarStyle::Overlay ? "overlay" : "visible") +
         ")");
  std::lock_guard lk(mu_);
  auto* w = window(label);
  if (!w) return no_window();
  w->title_bar = style;
  return {};
}

Result<void> HeadlessShell::set_activation_policy(ActivationPolicy policy) {
  record(std::string("set_activation_policy(") + policy_name(policy) + ")");
  std::lock_guard lk(mu_);
  policy_ = policy;
  // A regular application has a Dock icon, an accessory one has none.
  dock_visible_ = policy == ActivationPolicy::Regular;
  return {};
}

Result<void> HeadlessShell::set_dock_visible(bool visible) {
  record(std::string("set_dock_visible(") + (visible ? "true" : "false") + ")");
  std::lock_guard lk(mu_);
  dock_visible_ = visible;
  return {};
}

Result<void> HeadlessShell::show_app() {
  record("show_app()");
  std::lock_guard lk(mu_);
  app_hidden_ = false;
  return {};
}

Result<void> HeadlessShell::hide_app() {
  record("hide_app()");
  std::lock_guard lk(mu_);
  app_hidden_ = true;
  return {};
}

void HeadlessShell::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lk(queue_mu_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
  }
  queue_cv_.notify_one();
}

bool HeadlessShell::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

void HeadlessShell::deliver_to_pages(std::string_view name, const OrderedJson& payload) {
  PageEventSink sink;
  {
    std::lock_guard lk(mu_);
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

Result<void> HeadlessShell::create_tray(TrayDefinition def) {
  record("create_tray(" + def.id + ")");
  std::lock_guard lk(mu_);
  if (tray_failure_) return fail(*tray_failure_);
  tray_ = TrayState{std::move(def), "", ""};
  return {};
}

bool HeadlessShell::tray_exists(std::string_view id) {
  std::lock_guard lk(mu_);
  return tray_ && tray_->def.id == id;
}

Result<void> HeadlessShell::set_tray_title(std::string_view id, std::string_view title) {
  record("set_tray_title(" + std::string(title) + ")");
  std::lock_guard lk(mu_);
  if (!tray_ || tray_->def.id != id) return fail("tray icon not found");
  tray_->title = std::string(title);
  return {};
}

Result<void> HeadlessShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  record("set_tray_tooltip(" + std::string(tooltip) + ")");
  std::lock_guard lk(mu_);
  if (!tray_ || tray_->def.id != id) return fail("tray icon not found");
  tray_->tooltip = std::string(tooltip);
  return {};
}

Result<void> HeadlessShell::register_shortcut(std::string_view accelerator,
                                              std::function<void(ShortcutState)> handler) {
  record("register_shortcut(" + std::string(accelerator) + ")");
  std::lock_guard lk(mu_);
  if (shortcut_failure_) return fail(*shortcut_failure_);
  shortcut_ = std::string(accelerator);
  shortcut_handler_ = std::move(handler);
  return {};
}

void HeadlessShell::exit(int code) {
  record("exit(" + std::to_string(code) + ")");
  {
    std::lock_guard lk(mu_);
    if (!exit_code_) exit_code_ = code;
  }
  exit_cv_.notify_all();
}

Json HeadlessShell::state() {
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
      h = shortcut_handler_;
    }
    if (h) h(state);
  });
}

bool HeadlessShell::click_tray_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lk(mu_);
    if (!tray_ || !menu_has(tray_->def.menu, id)) return false;
    handler = tray_->def.on_menu;
  }
  if (handler) run_on_main([handler, id] { handler(id); });
  return true;
}

bool HeadlessShell::request_close(const std::string& label, const WindowEventHandler& handler) {
  if (!has_window(label)) return false;
  run_on_main([this, label, handler] {
    record("close_requested(" + label + ")");
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    if (handler) handler(*this, label, event);
    if (!event.close_prevented) {
      record("destroy_window(" + label + ")");
      std::lock_guard lk(mu_);
      windows_.erase(label);
    }
  });
  return true;
}

void HeadlessShell::send_run_event(RunEvent event, const std::function<void(Shell&, RunEvent&)>& handler) {
  run_on_main([this, event, handler]() mutable {
    record(std::string("run_event(") + (event.kind == RunEvent::Kind::Reopen ? "reopen" : "exit-requested") + ")");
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
  if (on_main_thread()) return;
  std::promise<void> done;
  auto fut = done.get_future();
  run_on_main([&done] { done.set_value(); });
  fut.wait();
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lk(mu_);
  return exit_code_;
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lk(mu_);
  exit_cv_.wait(lk, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

}  // namespace tolva
