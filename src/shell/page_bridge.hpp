#pragma once
// The native half of the page API: it reads what a page posts, checks who is calling,
// answers the shell's built-in operations (events, the calling window and its monitor,
// the application's version) against the grant table, hands every other command to the
// application, and sends replies, channel messages and events back to the pages.
//
// It knows nothing of WebKit: the backend gives it a way to deliver one message to a
// page and a way to read a page's current URL. Everything it does to the pages happens on
// the main thread, in the order the work was queued there, so that a command's channel
// messages and the events it emits reach the page before its reply. The bridge must
// outlive the work it has queued on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/shape.hpp"
#include "shell/grants.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace tolva {

// The event a window's page hears when that window gains or loses the focus.
inline constexpr std::string_view kFocusChangedEvent = "tolva://focus-changed";

class PageBridge;

// A call of a built-in operation as its body gets it: `name` is the operation's name after
// the bar ("set_position"), which its error texts use, and `done` takes its one outcome.
struct BuiltinCall {
  std::string name;
  Json args = Json::object();
  std::string label;             // the calling window
  std::uint64_t generation = 0;  // of the calling page's document
  std::function<void(Result<OrderedJson>)> done;
};

// One built-in operation the bridge answers, written with the command table's argument
// rows (core/args.hpp): `run` reads the arguments and runs the body, `describe` gives
// {"args": [{key, type, optional}], "reply": shape}. The bridge answers only the operations
// listed here; the contract tool writes them out beside the commands.
struct BuiltinOperation {
  std::string_view key;  // "plugin:window|set_position"
  std::function<void(PageBridge&, BuiltinCall&&)> run;
  std::function<Json(ShapeBook&)> describe;
};
const std::vector<BuiltinOperation>& builtin_operations();

class PageBridge {
 public:
  // Sends one message (a JSON text) to the page of the window; main thread only.
  using Deliver = std::function<void(const std::string& label, const std::string& message)>;
  // The page's current URL, for the origin checks; main thread only.
  using PageUrl = std::function<std::string(const std::string& label)>;
  using Trace = std::function<void(const std::string& line)>;

  PageBridge(Shell& shell, const GrantTable& grants, std::string app_version,
             std::function<bool(Shell&, PageInvoke)> command, Deliver deliver, PageUrl url);

  void set_trace(Trace trace) { trace_ = std::move(trace); }
  // The updater behind "plugin:updater|check" and "plugin:updater|download_and_install";
  // without one they are not found.
  void set_updater(std::shared_ptr<Updater> updater) { updater_ = std::move(updater); }

  // What the page of `label` posted; main thread.
  void on_page_message(const std::string& label, std::string_view text);
  // An event for every page that listens to it; any thread.
  void emit_to_pages(std::string_view name, const OrderedJson& payload);
  // The same, held with the ones after it until flush_events(), which hands them to the
  // main thread together, in order; any thread.
  // `payload_text`: the payload's compact text when the caller has it, else empty.
  void queue_event(std::string_view name, const OrderedJson& payload, std::string_view payload_text = {});
  void flush_events();
  // The window gained or lost the focus; its own page hears it. Any thread.
  void window_focus_changed(const std::string& label, bool focused);

 private:
  friend struct BuiltinBodies;

  struct Listener {
    std::string event;
    std::uint64_t handler;
  };
  struct Page {
    std::uint64_t generation = 0;                 // a new document begins a new generation
    std::map<std::uint64_t, Listener> listeners;  // event id → listener
  };

  void invoke(const std::string& label, const Json& message);
  void builtin(const std::string& label, std::uint64_t generation, std::string_view key, const Json& args,
               std::function<void(Result<OrderedJson>)> done);
  // Queues one message for the page, dropped when the page has been replaced meanwhile.
  void send(const std::string& label, std::uint64_t generation, OrderedJson message);
  // `payload` is the payload's JSON text. Main thread only.
  void deliver_to_every_page(const std::string& name, const std::string& payload);
  void deliver_event(const std::string& label, const std::string& name, const std::string& payload);
  // Answers a call whose text cannot be read as a whole with `why`, when its id can be
  // read; false when it cannot.
  bool refuse_unreadable_call(const std::string& label, std::string_view text, const std::string& why);
  // One warning line for a page message that is not a well-formed bridge message.
  void drop(const std::string& label, const std::string& why) const;
  void trace(const std::string& line) const {
    if (trace_) trace_(line);
  }

  Shell& shell_;
  const GrantTable& grants_;
  std::string app_version_;
  std::function<bool(Shell&, PageInvoke)> command_;
  Deliver deliver_;
  PageUrl url_;
  Trace trace_;
  std::shared_ptr<Updater> updater_;
  // Main thread only.
  std::map<std::string, Page> pages_;
  std::uint64_t next_event_id_ = 1;
  // Events held by queue_event: name and payload text.
  std::mutex queued_mu_;
  std::vector<std::pair<std::string, std::string>> queued_;
};

}  // namespace tolva
