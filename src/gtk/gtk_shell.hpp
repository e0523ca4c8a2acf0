#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the shell, on the X11 GDK backend: the two windows
// with their web views, the app scheme that serves the page store, the page bridge, the
// application state, the tray (delegated to SniTray), the global shortcut (an X key grab).
//
// Positions and sizes cross this interface in physical pixels: GTK's logical pixels times
// the window's scale factor.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "context/app_context.hpp"
#include "shell/page_bridge.hpp"
#include "shell/shell.hpp"

namespace tolva {

class SniTray;
class X11Shortcut;

class GtkShell final : public Shell {
 public:
  // gtk_init must have run on this thread, which becomes the main thread.
  GtkShell(const AppContext& context, ShellHooks hooks);
  ~GtkShell() override;

  // Creates the windows the context defines, runs setup at the loop's start, then the loop
  // until exit(); returns the exit code.
  int run();

  void second_instance(std::vector<std::string> args, std::string cwd);

  // Internal: the window record the signal handlers get.
  struct Window : WindowRecord {
    GtkShell* shell = nullptr;
    std::string label;
    const WindowSpec* spec = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool wanted_visible = false;                        // shown unless the application is hidden
    std::optional<std::pair<int, int>> saved_position;  // logical, kept while unmapped
    TitleBarStyle title_bar = TitleBarStyle::Visible;
    guint32 last_press_time = GDK_CURRENT_TIME;
    bool dragging = false;  // start_drag's loop runs for this window
  };

  // One system drag under way: start_drag's nested loop, quit by the watch.
  struct DragRun {
    GtkShell* shell;
    std::string label;
    GMainLoop* loop;
  };

 protected:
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

  void deliver_to_pages(std::string_view name, const OrderedJson& payload) override;
  void deliver_to_pages_deferred(std::string_view name, const OrderedJson& payload,
                                 std::string_view payload_text) override;
  void flush_pages() override;

 private:
  friend struct GtkShellCallbacks;

  Window* find(std::string_view label);
  // The record the front found, as this backend's window.
  static Window* window_of(WindowRecord& rec) { return static_cast<Window*>(&rec); }
  Result<void> create_window(const WindowSpec& spec);
  // The window's web view, with the page API, the stored look and its signal handlers in
  // place; a stored look replaces `background`.
  void create_view(Window& w, const WindowSpec& spec, Rgba& background);
  void apply_visibility(Window& w);
  void release_after_drag(Window& w, GdkDevice* pointer);
  // Pins a window that the user may not resize at width × height logical pixels.
  void fix_size(Window& w, int width, int height);
  void deliver_to_page(const std::string& label, const std::string& message);
  // Sends what deliver_to_page gathered for each page: one script call per page.
  void flush_outbox();
  void drain_main_queue(int budget);
  void trace(const std::string& line) const;
  void trace_emit(std::string_view name, const OrderedJson& payload) const;
  int scale_of(const Window& w) const;

  const AppContext& ctx_;
  ShellHooks hooks_;
  std::thread::id main_id_;
  bool tracing_ = false;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::unique_ptr<PageBridge> bridge_;

  ActivationPolicy policy_ = ActivationPolicy::Regular;
  bool dock_visible_ = true;
  bool app_hidden_ = false;

  std::unique_ptr<SniTray> tray_;
  std::unique_ptr<X11Shortcut> shortcut_;

  // Messages for the pages gathered during one turn of the main loop (main thread only):
  // label → the messages' texts joined by commas, and how many there are.
  std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> outbox_;
  bool outbox_scheduled_ = false;
  std::mutex queue_mu_;
  std::deque<std::function<void()>> queue_;
  bool queue_scheduled_ = false;

  int exit_code_ = 0;
  bool exiting_ = false;
};

}  // namespace tolva
