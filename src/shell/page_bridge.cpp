/*
 * Carries messages between the pages in the shell's windows and the program: it parses what a page
 * posts, checks the page's origin against the grants, and runs either a built-in operation or the
 * program's command callback. Answers, channel messages and events travel back as JSON text
 * through deliver_, from tasks run on the main thread. The page map pages_ is shared state: per
 * window label it holds a generation, raised by each ready message, and the event listeners.
 * Replies and channel messages remember the generation they were asked under and are discarded
 * once it has moved on.
 */
#include "shell/page_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/diagnostics.hpp"
#include "core/events.hpp"

namespace tolva {

namespace {

// Accepts an object with exactly one member, an unsigned integer: {"__channel":7} gives 7, while
// {"__channel":-1}, {"__channel":7.0} or an object with a second member gives nothing.
std::optional<std::uint64_t> channel_id(const Json& v) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  auto it = v.find("__channel");
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

OrderedJson position_json(PhysicalPosition p) {
  OrderedJson j;
  j["x"] = p.x;
  j["y"] = p.y;
  return j;
}
OrderedJson size_json(PhysicalSize s) {
  OrderedJson j;
  j["width"] = s.width;
  j["height"] = s.height;
  return j;
}

// Turns a typed result into the form a reply takes. An error passes through unchanged; the
// overload for void answers success with JSON null, as there is no value to send.
template <class T>
Result<OrderedJson> to_reply(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return OrderedJson(std::move(*r));
}
Result<OrderedJson> to_reply(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return OrderedJson(nullptr);
}

// Coroutines of their own, not lambdas (the coroutine rule, core/async.hpp).
Task<void> run_update_check(std::shared_ptr<Updater> updater, std::function<void(Result<OrderedJson>)> done) {
  // The updater comes in as a shared_ptr by value, so the coroutine keeps it alive across the wait
  // even if the bridge lets go of its own.
  auto r = co_await updater->check();
  if (!r) {
    done(std::move(r).take_error());
    co_return;
  }
  // Two layers are unwrapped here: a failed check has already been reported as an error, and a
  // check that found no update is a success whose value is null.
  done(*r ? (*r)->to_json() : OrderedJson(nullptr));
}

Task<void> run_update_install(std::shared_ptr<Updater> updater, Updater::EventSink events,
                              std::function<void(Result<OrderedJson>)> done) {
  // The event sink is handed on for messages during the download; done is called once, after the
  // whole installation has succeeded or failed.
  auto r = co_await updater->download_and_install(std::move(events));
  if (!r) {
    done(std::move(r).take_error());
    co_return;
  }
  done(OrderedJson(nullptr));
}

}  // namespace

PageBridge::PageBridge(Shell& shell, const GrantTable& grants, std::string app_version,
                       std::function<bool(Shell&, PageInvoke)> command, Deliver deliver, PageUrl url)
    : shell_(shell),
      grants_(grants),
      app_version_(std::move(app_version)),
      command_(std::move(command)),
      deliver_(std::move(deliver)),
      url_(std::move(url)) {}

void PageBridge::on_page_message(const std::string& label, std::string_view text) {
  // This runs inside a toolkit callback: nothing a page posts may throw out of here, and a
  // message that is not what the bridge script sends gets no answer.
  auto parsed = parse_json(text);
  if (!parsed) {
    // True means the message has been dealt with, by an answer or by a silent refusal. Only when
    // it is false does the message count as malformed and get the warning.
    if (refuse_unreadable_call(label, text, parsed.error())) return;
    return drop(label, parsed.error());
  }
  if (!parsed->is_object()) return drop(label, "not an object");
  const Json& m = *parsed;
  auto kind_it = m.find("kind");
  if (kind_it == m.end() || !kind_it->is_string()) return drop(label, "no text `kind`");
  const std::string& kind = kind_it->get_ref<const std::string&>();
  if (kind == "ready") {
    // A new document: whatever the old one had asked for is no longer wanted.
    auto& page = pages_[label];
    // Makes everything still under way for the old document stale. A call taken at generation 3
    // whose page reloads (now 4) still finishes, but send finds 3 != 4 and discards its reply, so
    // it cannot settle a promise with the same id in the new document.
    ++page.generation;
    // The handler numbers in the listeners belong to the old document's script and would mean
    // nothing, or something else, in the new one.
    page.listeners.clear();
    trace("page " + label + " " + url_(label));
    return;
  }
  if (kind != "invoke") return drop(label, "unknown kind " + kind);
  try {
    invoke(label, m);
  } catch (const std::exception& e) {
    drop(label, e.what());
  }
}

bool PageBridge::refuse_unreadable_call(const std::string& label, std::string_view text, const std::string& why) {
  // A call the page made whose arguments the reader refuses (nested too deep) still has
  // its id, and its promise waits on it: it gets the reader's error.
  Json head = readable_top_level_members(text);
  auto kind = head.find("kind");
  auto id = head.find("id");
  // Without an unsigned id there is no promise to answer, and a message other than an invoke
  // expects no reply, so both go back to the caller to be dropped.
  if (kind == head.end() || *kind != "invoke" || id == head.end() || !id->is_number_unsigned()) return false;
  PageOrigin origin{label, url_(label)};
  // The same origin check as in invoke(), with the same silence towards the page: an unreadable
  // call must not get an answer that a readable one would be denied.
  if (!page_may_use_bridge(grants_, origin)) {
    trace("refused an unreadable call from " + origin.url);
    return true;
  }
  OrderedJson reply;
  reply["kind"] = "reply";
  reply["id"] = id->get<std::uint64_t>();
  reply["ok"] = false;
  reply["error"] = why;
  // The refusal is made while the message is being handled, so the current generation is the right
  // one. Indexing also creates the entry of a page that has not sent ready yet; send discards
  // messages for labels it cannot find.
  send(label, pages_[label].generation, std::move(reply));
  return true;
}

void PageBridge::drop(const std::string& label, const std::string& why) const {
  write_stderr_line("warning: dropped a malformed message from page " + label + ": " + why);
}

// Callers may be on another thread, so pages_ is looked at only inside the posted task. Checking
// there also catches a reload that happens between this call and the delivery.
void PageBridge::send(const std::string& label, std::uint64_t generation, OrderedJson message) {
  shell_.run_on_main([this, label, generation, message = std::move(message)] {
    auto it = pages_.find(label);
    if (it == pages_.end() || it->second.generation != generation) return;
    deliver_(label, compact(message));
  });
}

// Checks the envelope first, then the origin, then the command. Up to the origin check a bad
// message is only logged; after it, failures are reported to the page through reject.
void PageBridge::invoke(const std::string& label, const Json& m) {
  auto id_it = m.find("id");
  auto cmd_it = m.find("cmd");
  if (id_it == m.end() || !id_it->is_number_unsigned()) return drop(label, "no unsigned integer `id`");
  if (cmd_it == m.end() || !cmd_it->is_string()) return drop(label, "no text `cmd`");
  const std::uint64_t id = id_it->get<std::uint64_t>();
  const std::string cmd = cmd_it->get<std::string>();
  auto args_it = m.find("args");
  if (args_it != m.end() && !args_it->is_object()) return drop(label, "`args` is not an object");
  // A call without `args` is the same as one with an empty object, so the argument readers can
  // rely on getting an object.
  Json args = args_it == m.end() ? Json::object() : *args_it;

  // The origin is built from the window label and the URL that url_ reports, not from anything in
  // the message.
  PageOrigin origin{label, url_(label)};
  if (!page_may_use_bridge(grants_, origin)) {
    // A page from anywhere else gets no answer at all.
    trace("refused " + cmd + " from " + origin.url);
    return;
  }
  // Taken before the command runs: read any later, it could be the number of a newer document that
  // never made this call.
  const std::uint64_t generation = pages_[label].generation;

  // Exactly one outcome per call, whichever thread it comes from.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The flag is shared by resolve, reject and their copies, which can outlive this function.
  // exchange returns the old value, so the first caller sees false and sends, and a later one sees
  // true and does nothing, even if two threads race.
  auto resolve = [this, label, generation, id, answered](OrderedJson value) {
    if (answered->exchange(true)) return;
    OrderedJson reply;
    reply["kind"] = "reply";
    reply["id"] = id;
    reply["ok"] = true;
    reply["value"] = std::move(value);
    send(label, generation, std::move(reply));
  };
  auto reject = [this, label, generation, id, answered](std::string error) {
    if (answered->exchange(true)) return;
    OrderedJson reply;
    reply["kind"] = "reply";
    reply["id"] = id;
    reply["ok"] = false;
    reply["error"] = std::move(error);
    send(label, generation, std::move(reply));
  };

  if (cmd.starts_with("plugin:")) {
    // A built-in needs its own grant besides the origin check above. A refusal here is told to the
    // page, since the page itself has already been admitted.
    if (auto allowed = check_builtin_grant(grants_, cmd, origin); !allowed) return reject(allowed.error());
    // Built-ins report one Result; this splits it into the two callbacks, so they come under the
    // same one-answer flag as commands.
    builtin(label, generation, cmd, args, [resolve, reject](Result<OrderedJson> r) {
      if (r)
        resolve(std::move(*r));
      else
        reject(r.error());
    });
    return;
  }

  PageInvoke call;
  call.name = cmd;
  call.args = std::move(args);
  call.window = label;
  // Lets a command turn an argument such as {"__channel":7} into a function that sends to channel
  // 7 of this page. Channel messages do not touch the answered flag, so they can be sent
  // repeatedly, before or after the reply, until the page reloads.
  call.channel = [this, label, generation](const Json& v) -> std::optional<std::function<void(const OrderedJson&)>> {
    auto channel = channel_id(v);
    if (!channel) return std::nullopt;
    std::uint64_t key = *channel;
    return [this, label, generation, key](const OrderedJson& message) {
      OrderedJson out;
      out["kind"] = "channel";
      out["channel"] = key;
      out["message"] = message;
      send(label, generation, std::move(out));
    };
  };
  call.resolve = resolve;
  call.reject = reject;
  // A false return means that no command has this name. The local reject is still usable although
  // call was moved away, and it does nothing if the call was answered before false came back.
  if (!command_ || !command_(shell_, std::move(call))) reject("Command " + cmd + " not found");
}

namespace {

// The records the built-ins answer with.
struct PointShape {};
struct SizeShape {};
struct MonitorShape {};
struct UpdateShape {};

}  // namespace

// These specializations must stand in the namespace of Shape itself, so the unnamed namespace is
// closed before them and opened again afterwards. The empty structs serve only as their type tags.
template <>
struct Shape<PointShape> {
  // Describes what position_json writes; names and number types have to be changed in both places
  // together.
  static Json describe(ShapeBook& b) {
    return b.record("PhysicalPosition", {field<std::int32_t>("x"), field<std::int32_t>("y")});
  }
};
template <>
struct Shape<SizeShape> {
  // The counterpart of size_json. Width and height are unsigned, unlike the coordinates of a
  // position, which may be negative.
  static Json describe(ShapeBook& b) {
    return b.record("PhysicalSize", {field<std::uint32_t>("width"), field<std::uint32_t>("height")});
  }
};
template <>
struct Shape<MonitorShape> {
  // Has to match the object that current_monitor builds by hand, including the spelling
  // scaleFactor, which differs from the C++ member scale_factor.
  static Json describe(ShapeBook& b) {
    return b.record("Monitor", {field<PointShape>("position"), field<SizeShape>("size"), field<double>("scaleFactor")});
  }
};
template <>
struct Shape<UpdateShape> {
  // The reply itself comes from the update's to_json(), so this description does not shape it and
  // must be kept in step by hand.
  static Json describe(ShapeBook& b) {
    return b.record("AppUpdate", {field<std::string>("version"), field<std::string>("currentVersion"),
                                  field<std::optional<std::string>>("date"), field<std::string>("body")});
  }
};

namespace {

// A channel the page made for an operation's messages, by the id the page gave it.
struct PageChannelId {
  std::uint64_t id = 0;
  // Makes a channel readable as an argument of a built-in: the same strict form as channel_id,
  // with a mismatch turned into an error for the page.
  static Result<PageChannelId> from_json_value(const Json& v) {
    auto id = channel_id(v);
    if (!id) return fail("expected a channel");
    return PageChannelId{*id};
  }
};

// The inner object of a {"Physical": {...}} or {"Logical": {...}} value, read as the
// arguments of the operation it was given to.
struct PlacementCall {
  std::string_view name;
  // A reference, not a copy: the JSON value it was taken from must outlive this object, as the
  // local value in set_position_or_size does.
  const Json& args;
};

}  // namespace

template <>
struct Shape<PageChannelId> {
  static Json describe(ShapeBook& b) { return shape_of<ChannelShape>(b); }
};

// The bodies of the built-in operations: each gets the call and its arguments, read and
// checked by its row, and hands its one outcome to call.done.
struct BuiltinBodies {
  // Two numbers are involved: `handler` is the page's own and comes back with each event, while
  // the event id is given out here and is what unlisten takes. The counter belongs to the bridge,
  // so ids are not repeated between pages or after a reload.
  static void listen(PageBridge& b, BuiltinCall& call, std::string event, std::uint64_t handler) {
    if (!is_valid_event_name(event))
      return call.done(fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event));
    std::uint64_t event_id = b.next_event_id_++;
    b.pages_[call.label].listeners[event_id] = PageBridge::Listener{event, handler};
    call.done(OrderedJson(event_id));
  }

  static void unlisten(PageBridge& b, BuiltinCall& call, std::string event, std::uint64_t event_id) {
    auto& listeners = b.pages_[call.label].listeners;
    // Both the id and the event name must match, and only the caller's own listeners are searched.
    // Anything else removes nothing and still succeeds, so unlistening twice does no harm.
    if (auto it = listeners.find(event_id); it != listeners.end() && it->second.event == event) listeners.erase(it);
    call.done(OrderedJson(nullptr));
  }

  static void emit(PageBridge& b, BuiltinCall& call, std::string event, std::optional<Json> payload) {
    // An event emitted without a payload carries null, so listeners find a payload member in every
    // case.
    call.done(to_reply(b.shell_.emit(event, payload ? OrderedJson(*payload) : OrderedJson(nullptr))));
  }

  // The window operations target the window named by `label`, else the caller's own.
  static void outer_position(PageBridge& b, BuiltinCall& call, std::optional<std::string> label) {
    auto p = b.shell_.outer_position(label.value_or(call.label));
    if (!p) return call.done(std::move(p).take_error());
    call.done(position_json(*p));
  }

  static void is_visible(PageBridge& b, BuiltinCall& call, std::optional<std::string> label) {
    call.done(to_reply(b.shell_.is_window_visible(label.value_or(call.label))));
  }

  static void is_focused(PageBridge& b, BuiltinCall& call, std::optional<std::string> label) {
    call.done(to_reply(b.shell_.is_window_focused(label.value_or(call.label))));
  }

  static void current_monitor(PageBridge& b, BuiltinCall& call, std::optional<std::string> label) {
    auto m = b.shell_.current_monitor(label.value_or(call.label));
    if (!m) return call.done(std::move(m).take_error());
    // Not an error: the window was found but no monitor was reported for it, which the page sees
    // as null.
    if (!*m) return call.done(OrderedJson(nullptr));
    OrderedJson j;
    j["position"] = position_json((*m)->position);
    j["size"] = size_json((*m)->size);
    j["scaleFactor"] = (*m)->scale_factor;
    call.done(std::move(j));
  }

  // set_position and set_size: `value` is {"Physical": {...}} in physical pixels, or
  // {"Logical": {...}} scaled by the window's monitor.
  static void set_position_or_size(PageBridge& b, BuiltinCall& call, std::optional<std::string> label, Json v) {
    // One body serves both operations; call.name, the part of the key after the bar, decides
    // between position and size further down.
    const std::string win = label.value_or(call.label);
    const std::string_view name = call.name;
    auto& done = call.done;
    // With exactly one member required, an object holding both Physical and Logical is refused
    // rather than one of them being preferred.
    bool physical = v.is_object() && v.size() == 1 && v.contains("Physical");
    bool logical = v.is_object() && v.size() == 1 && v.contains("Logical");
    if (!physical && !logical)
      return done(fail(invalid_arg_error("value", name, "expected an object with one member Physical or Logical")));
    const Json& inner = physical ? v.at("Physical") : v.at("Logical");
    if (!inner.is_object()) return done(fail(invalid_arg_error("value", name, type_mismatch(inner, "an object"))));
    const PlacementCall in{name, inner};
    double scale = 1.0;
    if (logical) {
      // Only logical values need the scale. If the monitor lookup fails or finds none, the scale
      // stays 1.0 and logical units count as physical pixels.
      if (auto m = b.shell_.current_monitor(win); m && *m) scale = (*m)->scale_factor;
    }
    if (name == "set_position") {
      PhysicalPosition pos;
      if (physical) {
        auto x = read_arg(in, arg<std::int32_t>("x"));
        if (!x) return done(std::move(x).take_error());
        auto y = read_arg(in, arg<std::int32_t>("y"));
        if (!y) return done(std::move(y).take_error());
        pos = {*x, *y};
      } else {
        auto x = read_arg(in, arg<double>("x"));
        if (!x) return done(std::move(x).take_error());
        auto y = read_arg(in, arg<double>("y"));
        if (!y) return done(std::move(y).take_error());
        // Scaled first and rounded once, halves away from zero: at scale 1.5 a logical x of 101
        // becomes 151.5 and then 152, and -101 becomes -152.
        pos = {static_cast<std::int32_t>(std::lround(*x * scale)), static_cast<std::int32_t>(std::lround(*y * scale))};
      }
      // Every position path ends here, so what follows deals with set_size only.
      return done(to_reply(b.shell_.set_outer_position(win, pos)));
    }
    PhysicalSize size;
    if (physical) {
      auto w = read_arg(in, arg<std::uint32_t>("width"));
      if (!w) return done(std::move(w).take_error());
      auto h = read_arg(in, arg<std::uint32_t>("height"));
      if (!h) return done(std::move(h).take_error());
      size = {*w, *h};
    } else {
      auto w = read_arg(in, arg<double>("width"));
      if (!w) return done(std::move(w).take_error());
      auto h = read_arg(in, arg<double>("height"));
      if (!h) return done(std::move(h).take_error());
      // Logical sizes are read as double, which admits a minus sign, so it is refused before the
      // cast to unsigned. The physical branch reads unsigned values from the start. At scale 1.25
      // a width of 800.5 gives 1000.625, sent as 1001.
      if (*w < 0 || *h < 0) return done(fail(invalid_arg_error("value", name, "a size cannot be negative")));
      size = {static_cast<std::uint32_t>(std::lround(*w * scale)), static_cast<std::uint32_t>(std::lround(*h * scale))};
    }
    done(to_reply(b.shell_.set_inner_size(win, size)));
  }

  static void start_dragging(PageBridge& b, BuiltinCall& call, std::optional<std::string> label) {
    call.done(to_reply(b.shell_.start_drag(label.value_or(call.label), [] {})));
  }

  static void version(PageBridge& b, BuiltinCall& call) { call.done(OrderedJson(b.app_version_)); }

  static void update_check(PageBridge& b, BuiltinCall& call) {
    // done is moved into the coroutine because call belongs to the caller and may be gone when the
    // check finishes.
    spawn(run_update_check(b.updater_, std::move(call.done)));
  }

  static void update_install(PageBridge& b, BuiltinCall& call, std::optional<PageChannelId> on_event) {
    Updater::EventSink events;
    if (on_event) {
      // Label, generation and channel id are copied because call is gone by the time progress
      // arrives; the bridge is held by reference and must outlive the installation. Without a
      // channel from the page, events stays an empty function.
      events = [&b, label = call.label, generation = call.generation, k = on_event->id](const OrderedJson& message) {
        OrderedJson out;
        out["kind"] = "channel";
        out["channel"] = k;
        out["message"] = message;
        b.send(label, generation, std::move(out));
      };
    }
    spawn(run_update_install(b.updater_, std::move(events), std::move(call.done)));
  }
};

namespace {

// A row of the built-in table: the operation's key, its body, the shape of its reply and
// its arguments, read in order as a command row reads its own.
template <class R, auto Body, class... T>
BuiltinOperation op(std::string_view key, Arg<T>... args) {
  return BuiltinOperation{key,
                          [=](PageBridge& bridge, BuiltinCall&& call) {
                            // Arguments are read before the body runs, so a body never sees a
                            // missing or mistyped one; the reader's error becomes the reply
                            // instead.
                            auto values = detail::read_args(call, args...);
                            if (!values) return call.done(std::move(values).take_error());
                            // Spreads the values into the body's parameters after bridge and call,
                            // so the order of arguments in a row must be the order of the body's
                            // parameters.
                            std::apply([&](auto&&... v) { Body(bridge, call, std::move(v)...); }, std::move(*values));
                          },
                          [=](ShapeBook& book) {
                            // The fold pushes from left to right, so the described list keeps the
                            // order of the row.
                            Json list = Json::array();
                            (list.push_back(detail::arg_shape(book, args)), ...);
                            return Json{{"args", std::move(list)}, {"reply", shape_of<R>(book)}};
                          }};
}

}  // namespace

// Built once, on the first call, and shared by dispatch and shape description. A new operation
// needs a row here, with a reply type that matches what its body passes to done.
const std::vector<BuiltinOperation>& builtin_operations() {
  using B = BuiltinBodies;
  // `label` names the target window; without it the operation targets the caller's own.
  // `value` is {"Physical": {...}} or {"Logical": {...}}.
  static const std::vector<BuiltinOperation> ops = {
      op<std::uint64_t, &B::listen>("plugin:event|listen", arg<std::string>("event"), arg<std::uint64_t>("handler")),
      op<void, &B::unlisten>("plugin:event|unlisten", arg<std::string>("event"), arg<std::uint64_t>("eventId")),
      op<void, &B::emit>("plugin:event|emit", arg<std::string>("event"), opt<Json>("payload")),
      op<PointShape, &B::outer_position>("plugin:window|outer_position", opt<std::string>("label")),
      op<bool, &B::is_visible>("plugin:window|is_visible", opt<std::string>("label")),
      op<bool, &B::is_focused>("plugin:window|is_focused", opt<std::string>("label")),
      op<std::optional<MonitorShape>, &B::current_monitor>("plugin:window|current_monitor", opt<std::string>("label")),
      op<void, &B::set_position_or_size>("plugin:window|set_position", opt<std::string>("label"), arg<Json>("value")),
      op<void, &B::set_position_or_size>("plugin:window|set_size", opt<std::string>("label"), arg<Json>("value")),
      op<void, &B::start_dragging>("plugin:window|start_dragging", opt<std::string>("label")),
      op<std::string, &B::version>("plugin:app|version"),
      op<std::optional<UpdateShape>, &B::update_check>("plugin:updater|check"),
      op<void, &B::update_install>("plugin:updater|download_and_install", opt<PageChannelId>("onEvent")),
  };
  return ops;
}

// Finds the row by its full key and runs it. done is either called here with the error or moved
// into the call, which then owes the answer.
void PageBridge::builtin(const std::string& label, std::uint64_t generation, std::string_view key, const Json& args,
                         std::function<void(Result<OrderedJson>)> done) {
  const auto& ops = builtin_operations();
  auto it = std::find_if(ops.begin(), ops.end(), [&](const BuiltinOperation& op) { return op.key == key; });
  // Without an updater its operations are not there at all, whatever their arguments.
  if (it == ops.end() || (key.starts_with("plugin:updater|") && !updater_))
    return done(fail("Command " + std::string(key) + " not found"));
  auto bar = key.find('|');
  BuiltinCall call;
  // For "plugin:window|set_size" this is "set_size", the name set_position_or_size compares and
  // error texts show.
  call.name = std::string(bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1));
  call.args = args.is_object() ? args : Json::object();
  call.label = label;
  call.generation = generation;
  call.done = std::move(done);
  it->run(*this, std::move(call));
}

namespace {

// The queue length at which queue_event flushes by itself; shorter queues wait for a call to
// flush_events.
constexpr std::size_t kQueuedEventsPerTurn = 256;

}  // namespace

// Posts a main-thread task of its own for each event, past the queue, so it can overtake events
// still waiting in queued_.
void PageBridge::emit_to_pages(std::string_view name, const OrderedJson& payload) {
  // Written out here, on the emitting thread: the main thread only puts texts together.
  shell_.run_on_main(
      [this, name = std::string(name), payload = compact(payload)] { deliver_to_every_page(name, payload); });
}

void PageBridge::queue_event(std::string_view name, const OrderedJson& payload, std::string_view payload_text) {
  // A caller that already has the payload as JSON text passes it to save writing it again. The
  // text is prepared before the lock is taken, which keeps the lock short.
  std::string text = payload_text.empty() ? compact(payload) : std::string(payload_text);
  bool full;
  {
    std::lock_guard lk(queued_mu_);
    queued_.emplace_back(std::string(name), std::move(text));
    // Decided under the lock but acted on after it is released, since flush_events takes the same
    // lock. With 255 events waiting, the next one makes 256 and sets off the flush.
    full = queued_.size() >= kQueuedEventsPerTurn;
  }
  // A long burst goes to the pages in pieces, so they start on it while it still arrives
  // and no single turn of the main loop carries all of it.
  if (full) flush_events();
}

void PageBridge::flush_events() {
  std::vector<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lk(queued_mu_);
    // Swapping empties the queue in one step and keeps the order of events; other threads can
    // queue again while this batch is on its way.
    batch.swap(queued_);
  }
  if (batch.empty()) return;
  // The whole batch travels as one main-thread task instead of one per event.
  shell_.run_on_main([this, batch = std::move(batch)] {
    for (const auto& [name, payload] : batch) deliver_to_every_page(name, payload);
  });
}

// Goes to the window's own page only. The payload is already JSON text, so the bare words true and
// false arrive as booleans.
void PageBridge::window_focus_changed(const std::string& label, bool focused) {
  shell_.run_on_main(
      [this, label, focused] { deliver_event(label, std::string(kFocusChangedEvent), focused ? "true" : "false"); });
}

void PageBridge::deliver_to_every_page(const std::string& name, const std::string& payload) {
  for (auto& [label, _] : pages_) deliver_event(label, name, payload);
}

// Runs on the main thread and reads the listeners at the moment of delivery, so it needs no
// generation check: those found belong to the current document.
void PageBridge::deliver_event(const std::string& label, const std::string& name, const std::string& payload) {
  auto it = pages_.find(label);
  if (it == pages_.end()) return;
  std::string handlers;
  for (const auto& [_, l] : it->second.listeners) {
    if (l.event != name) continue;
    // Builds the list as text: matching handlers 5 and 9 give "[5", then "[5,9", and the bracket
    // is closed after the loop. The page gets one message naming them all, not one per handler.
    handlers += handlers.empty() ? "[" : ",";
    handlers += std::to_string(l.handler);
  }
  // An empty text means that nobody on this page listens for the event, so nothing is sent.
  if (handlers.empty()) return;
  handlers += "]";
  // {"kind":"event","event":…,"payload":…,"handlers":[…]}, put together from texts.
  std::string out = R"({"kind":"event","event":)";
  append_json_string(out, name);  // a checked event name
  out += R"(,"payload":)";
  // Inserted as it is, without quoting, so the payload must be complete, valid JSON; a plain word
  // would break the whole message.
  out += payload;
  out += R"(,"handlers":)";
  out += handlers;
  out += "}";
  deliver_(label, out);
}

}  // namespace tolva
