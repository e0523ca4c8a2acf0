#pragma once
// The application shell: windows known by label, the application object, the tray, the
// global shortcut, events to the pages and the main thread. Commands and window rules talk
// to this interface only; one backend per platform (GTK/WebKitGTK here) and a headless
// backend for tests and the driver implement it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct MonitorInfo {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class ActivationPolicy { Regular, Accessory };
enum class TitleBarStyle { Visible, Overlay };
enum class ShortcutState { Pressed, Released };

// One entry of the tray menu: an item, a separator, or a submenu with its own entries.
struct TrayMenuEntry {
  enum class Kind { Item, Separator, Submenu } kind = Kind::Item;
  std::string id;
  std::string label;
  std::vector<TrayMenuEntry> children;
};

struct TrayDefinition {
  std::string id;
  // 32-bit RGBA, rows top to bottom.
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
  std::vector<TrayMenuEntry> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;
};

// What happens to a window that the application may want to react to. A close request
// can be prevented; the window then stays as it is.
struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Unfocused } kind = Kind::CloseRequested;
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// Events of the application as a whole. Reopen is the user's request to bring a running
// application forward; has_visible_windows tells whether any of its windows is on screen.
struct RunEvent {
  enum class Kind { Reopen, ExitRequested } kind = Kind::Reopen;
  bool has_visible_windows = false;
};

// One call of a page, as the page bridge hands it to the application's command handler.
// `resolve` / `reject` may be called from any thread, exactly once between them.
struct PageInvoke {
  std::string name;
  Json args = Json::object();
  std::string window;
  // A channel argument's value → the function that sends one message to the page, or
  // nullopt when the value is not a channel of that page.
  std::function<std::optional<std::function<void(const OrderedJson&)>>(const Json&)> channel;
  std::function<void(OrderedJson)> resolve;
  std::function<void(std::string)> reject;
};

// How a window looks before its page has painted anything: the colour its frame and web
// view start with, and the page's colour scheme ("dark" or "light") handed to the page
// before its scripts run, so that the first frame and the page's first paint agree.
struct WindowLook {
  std::uint8_t red = 0, green = 0, blue = 0;
  std::string color_scheme;
};

class Shell;

// What the application gives the shell when it is built.
struct ShellHooks {
  // Once, on the main thread, when the event loop starts; an error ends the application.
  std::function<Result<void>(Shell&)> setup;
  std::function<void(Shell&, const std::string& label, WindowEvent&)> window_event;
  std::function<void(Shell&, RunEvent&)> run_event;
  // Handled (true) or not (false: the shell rejects with "Command {} not found").
  std::function<bool(Shell&, PageInvoke)> command;
  // A second launch handed over its arguments and working folder; arrives on a thread
  // other than the main thread.
  std::function<void(Shell&, std::vector<std::string> args, std::string cwd)> second_instance;
  // Asked once per window before it is created; nothing keeps the window's own definition.
  std::function<std::optional<WindowLook>(std::string_view label)> window_look;
};

// Events (EventSink) reach every window's page and the application-level listeners; a
// backend delivers them to its pages.
//
// The public calls are the same for every backend and do the shared work once: each runs on
// the main thread (a call from another thread is carried out there and waited for), looks
// its window or tray up and fails with the common error text when there is none, records
// itself, and only then hands over to the backend's part below.
class Shell : public EventSink {
 public:
  // Windows. Every call on a label that does not exist fails with "window not found".
  bool has_window(std::string_view label);
  Result<void> show_window(std::string_view label);
  Result<void> hide_window(std::string_view label);
  Result<void> focus_window(std::string_view label);
  Result<bool> is_window_visible(std::string_view label);
  Result<bool> is_window_focused(std::string_view label);
  Result<void> set_inner_size(std::string_view label, PhysicalSize size);
  Result<void> set_outer_position(std::string_view label, PhysicalPosition pos);
  Result<PhysicalPosition> outer_position(std::string_view label);
  Result<PhysicalSize> inner_size(std::string_view label);
  Result<std::optional<MonitorInfo>> current_monitor(std::string_view label);
  // Starts the operating system's move of the window under the pointer. `on_end` runs
  // exactly once on the main thread when the drag is over; when the drag cannot start it
  // runs before the call returns with the error.
  Result<void> start_drag(std::string_view label, std::function<void()> on_end);
  Result<void> set_title_bar_style(std::string_view label, TitleBarStyle style);

  // The application object.
  Result<void> set_activation_policy(ActivationPolicy policy);
  Result<void> set_dock_visible(bool visible);
  Result<void> show_app();
  Result<void> hide_app();

  // The main thread. run_on_main queues `fn` for the event loop; on the main thread
  // itself it still queues. run_unit_on_main runs `fn` at once on the main thread and
  // queues it, without waiting, from any other: steps that must happen together as one
  // piece of the main thread's work.
  void run_on_main(std::function<void()> fn);
  void run_unit_on_main(std::function<void()> fn);
  bool on_main_thread() const;

  // Tray. Every call on an id other than the tray's fails with "tray icon not found".
  Result<void> create_tray(TrayDefinition def);
  bool tray_exists(std::string_view id);
  Result<void> set_tray_title(std::string_view id, std::string_view title);
  Result<void> set_tray_tooltip(std::string_view id, std::string_view tooltip);

  // Global shortcut, as "Super+Shift+D".
  Result<void> register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler);

  // Ends the event loop; the process exits with `code` once it has. From another thread
  // the end is queued for the main thread and the call does not wait.
  void exit(int code);

  // Application state looked up by its type: the first call creates a T, later calls
  // return the same one for the life of the shell.
  template <class T>
  T& state() {
    std::lock_guard lk(state_mu_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 protected:
  // What a backend keeps of one of its windows. The front finds it by label and hands it to
  // the backend's parts, which know their own type behind it.
  struct WindowRecord {};

  // The backend's parts. Each runs on the main thread; a window part gets a window that
  // exists, a tray part the tray of the id it names.
  virtual WindowRecord* find_window(std::string_view label) = 0;
  virtual Result<void> show_window_part(WindowRecord& w) = 0;
  virtual Result<void> hide_window_part(WindowRecord& w) = 0;
  virtual Result<void> focus_window_part(WindowRecord& w) = 0;
  virtual Result<bool> is_window_visible_part(WindowRecord& w) = 0;
  virtual Result<bool> is_window_focused_part(WindowRecord& w) = 0;
  virtual Result<void> set_inner_size_part(WindowRecord& w, PhysicalSize size) = 0;
  virtual Result<void> set_outer_position_part(WindowRecord& w, PhysicalPosition pos) = 0;
  virtual Result<PhysicalPosition> outer_position_part(WindowRecord& w) = 0;
  virtual Result<PhysicalSize> inner_size_part(WindowRecord& w) = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor_part(WindowRecord& w) = 0;
  // Owes `on_end` its one run, as start_drag does.
  virtual Result<void> start_drag_part(WindowRecord& w, std::function<void()> on_end) = 0;
  virtual Result<void> set_title_bar_style_part(WindowRecord& w, TitleBarStyle style) = 0;

  virtual Result<void> set_activation_policy_part(ActivationPolicy policy) = 0;
  virtual Result<void> set_dock_visible_part(bool visible) = 0;
  virtual Result<void> show_app_part() = 0;
  virtual Result<void> hide_app_part() = 0;

  // Any thread.
  virtual void run_on_main_part(std::function<void()> fn) = 0;
  virtual bool on_main_thread_part() const = 0;

  virtual Result<void> create_tray_part(TrayDefinition def) = 0;
  virtual bool tray_exists_part(std::string_view id) = 0;
  virtual Result<void> set_tray_title_part(std::string_view id, std::string_view title) = 0;
  virtual Result<void> set_tray_tooltip_part(std::string_view id, std::string_view tooltip) = 0;

  virtual Result<void> register_shortcut_part(std::string_view accelerator,
                                              std::function<void(ShortcutState)> handler) = 0;

  virtual void exit_part(int code) = 0;

  // Every call that changes something, as "name(arguments)", on the main thread before its
  // look-up; a backend that keeps a record of them (the headless one) overrides this.
  virtual void record_call(std::string call) { (void)call; }

 private:
  template <class F>
  auto on_window(std::string_view label, std::string call, F part);

  std::mutex state_mu_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The shell's handle on the running application; the shell is the application here.
using AppHandle = Shell;

// Runs `fn` on the main thread and waits for its value; on the main thread it runs at once.
template <class F>
auto query_on_main(Shell& shell, F fn) -> decltype(fn());

}  // namespace tolva

#include "shell/shell_inl.hpp"
