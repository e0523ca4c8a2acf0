#pragma once
// The headless backend: the whole Shell interface without a display, for tests and the
// driver. It keeps the state a real shell would show (windows, application, tray,
// shortcut), answers queries from it and keeps the record of calls. Its "main thread" is
// an event loop of its own, and the shell's front carries every call out there, as in the
// real application: a test whose calls would wait on each other there waits here too.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace tolva {

struct HeadlessWindowInit {
  std::string label;
  bool visible = true;
  bool focused = false;
  PhysicalPosition position;
  PhysicalSize size;
};

class HeadlessShell : public Shell {
 public:
  // Called (on whichever thread emitted) for every event delivered to the pages.
  using PageEventSink = std::function<void(const std::string& name, const OrderedJson& payload)>;

  explicit HeadlessShell(std::vector<HeadlessWindowInit> windows, MonitorInfo monitor = {{0, 0}, {1920, 1080}, 1.0});
  ~HeadlessShell() override;

  void set_page_event_sink(PageEventSink sink);
  // Where deliveries that may be held back go (a burst of events, in order; with the
  // payload's text when the emitter had it, else empty), and what ends such a run; without
  // them those deliveries go to the page event sink at once.
  using DeferredPageEventSink =
      std::function<void(const std::string& name, const OrderedJson& payload, std::string_view payload_text)>;
  void set_page_batching(DeferredPageEventSink deferred, std::function<void()> flush);

  // For tests and the driver.
  Json state();                      // windows, application, tray, shortcut
  std::vector<std::string> calls();  // every call in order, as "name(args)"
  // Simulated input, each run on the main thread.
  void press_shortcut(ShortcutState state);
  bool click_tray_item(const std::string& id);
  // The user asks to close a window: `handler` (the application's window-event handler)
  // runs on the main thread, and a close it does not prevent removes the window. Returns
  // false when there is no such window.
  using WindowEventHandler = std::function<void(Shell&, const std::string&, WindowEvent&)>;
  bool request_close(const std::string& label, const WindowEventHandler& handler);
  // A run event (such as a reopen request) handed to `handler` on the main thread.
  void send_run_event(RunEvent event, const std::function<void(Shell&, RunEvent&)>& handler);
  void set_shortcut_failure(std::optional<std::string> error);
  void set_tray_failure(std::optional<std::string> error);
  // Waits for the main thread to run everything queued before this call.
  void drain();
  std::optional<int> exit_code() const;
  // Blocks until exit() has been called.
  int wait_for_exit();

 protected:
  // A test's own backend may derive from this one and put its own tray or main thread in
  // place of these.
  WindowRecord* find_window(std::string_view label) override;
  Result<void> show_window_part(WindowRecord& rec) override;
  Result<void> hide_window_part(WindowRecord& rec) override;
  Result<void> focus_window_part(WindowRecord& rec) override;
  Result<bool> is_window_visible_part(WindowRecord& rec) override;
  Result<bool> is_window_focused_part(WindowRecord& rec) override;
  Result<void> set_inner_size_part(WindowRecord& rec, PhysicalSize size) override;
  Result<void> set_outer_position_part(WindowRecord& rec, PhysicalPosition pos) override;
  Result<PhysicalPosition> outer_position_part(WindowRecord& rec) override;
  Result<PhysicalSize> inner_size_part(WindowRecord& rec) override;
  Result<std::optional<MonitorInfo>> current_monitor_part(WindowRecord& rec) override;
  Result<void> start_drag_part(WindowRecord& rec, std::function<void()> on_end) override;
  Result<void> set_title_bar_style_part(WindowRecord& rec, TitleBarStyle style) override;

  Result<void> set_activation_policy_part(ActivationPolicy policy) override;
  Result<void> set_dock_visible_part(bool visible) override;
  Result<void> show_app_part() override;
  Result<void> hide_app_part() override;

  void run_on_main_part(std::function<void()> fn) override;
  bool on_main_thread_part() const override;

  Result<void> create_tray_part(TrayDefinition def) override;
  bool tray_exists_part(std::string_view id) override;
  Result<void> set_tray_title_part(std::string_view id, std::string_view title) override;
  Result<void> set_tray_tooltip_part(std::string_view id, std::string_view tooltip) override;

  Result<void> register_shortcut_part(std::string_view accelerator,
                                      std::function<void(ShortcutState)> handler) override;

  void exit_part(int code) override;
  void record_call(std::string call) override;

  void deliver_to_pages(std::string_view name, const OrderedJson& payload) override;
  void deliver_to_pages_deferred(std::string_view name, const OrderedJson& payload,
                                 std::string_view payload_text) override;
  void flush_pages() override;

 private:
  struct WindowState : WindowRecord {
    WindowState(bool visible, bool focused, PhysicalPosition position, PhysicalSize size)
        : visible(visible), focused(focused), position(position), size(size) {}
    bool visible;
    bool focused;
    PhysicalPosition position;
    PhysicalSize size;
    TitleBarStyle title_bar = TitleBarStyle::Visible;
  };
  struct TrayState {
    TrayDefinition def;
    std::string title;
    std::string tooltip;
  };

  static WindowState* window_of(WindowRecord& rec) { return static_cast<WindowState*>(&rec); }
  void loop();

  mutable std::mutex mu_;
  std::map<std::string, WindowState, std::less<>> windows_;
  MonitorInfo monitor_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  bool dock_visible_ = true;
  bool app_hidden_ = false;
  std::optional<TrayState> tray_;
  std::optional<std::string> shortcut_;
  std::function<void(ShortcutState)> shortcut_handler_;
  std::optional<std::string> shortcut_failure_;
  std::optional<std::string> tray_failure_;
  std::vector<std::string> calls_;
  PageEventSink sink_;
  DeferredPageEventSink deferred_sink_;
  std::function<void()> flush_sink_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::optional<int> exit_code_;
  std::condition_variable exit_cv_;
  std::thread::id main_id_;
  std::thread main_;
};

}  // namespace tolva
