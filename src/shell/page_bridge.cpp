#include "shell/page_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "core/secrets.hpp"
#include "core/events.hpp"

namespace tolva {

namespace {

// Reads one required argument of a built-in operation with the dispatcher's texts.
template <class T>
Result<T> builtin_arg(const Json& args, std::string_view command, std::string_view key,
                      Result<T> (*convert)(const Json&)) {
  auto it = args.find(key);
  if (it == args.end()) return fail(missing_key_error(command, key));
  auto r = convert(*it);
  if (!r) return fail(invalid_arg_error(key, command, r.error()));
  return r;
}

Result<double> json_to_f64(const Json& v) {
  if (!v.is_number()) return fail(type_mismatch(v, "f64"));
  return v.get<double>();
}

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

template <class T>
Result<OrderedJson> to_reply(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return OrderedJson(std::move(*r));
}
Result<OrderedJson> to_reply(Result<void> r) {
  if (!r) return std::move(r).take_error();
  return OrderedJson(nullptr);
}

// Coroutines of their own, not lambdas: GCC 12 mishandles a capturing lambda coroutine.
Task<void> run_update_check(std::shared_ptr<Updater> updater, std::function<void(Result<OrderedJson>)> done) {
  auto r = co_await updater->check();
  if (!r) {
    done(std::move(r).take_error());
    co_return;
  }
  done(*r ? (*r)->to_json() : OrderedJson(nullptr));
}

Task<void> run_update_install(std::shared_ptr<Updater> updater, Updater::EventSink events,
                              std::function<void(Result<OrderedJson>)> done) {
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
  if (!parsed) return drop(label, parsed.error());
  if (!parsed->is_object()) return drop(label, "not an object");
  const Json& m = *parsed;
  auto kind_it = m.find("kind");
  if (kind_it == m.end() || !kind_it->is_string()) return drop(label, "no text `kind`");
  const std::string& kind = kind_it->get_ref<const std::string&>();
  if (kind == "ready") {
    // A new document: whatever the old one had asked for is no longer wanted.
    auto& page = pages_[label];
    ++page.generation;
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

void PageBridge::drop(const std::string& label, const std::string& why) const {
  write_stderr_line("warning: dropped a malformed message from page " + label + ": " + why);
}

void PageBridge::send(const std::string& label, std::uint64_t generation, OrderedJson message) {
  shell_.run_on_main([this, label, generation, message = std::move(message)] {
    auto it = pages_.find(label);
    if (it == pages_.end() || it->second.generation != generation) return;
    deliver_(label, compact(message));
  });
}

void PageBridge::invoke(const std::string& label, const Json& m) {
  auto id_it = m.find("id");
  auto cmd_it = m.find("cmd");
  if (id_it == m.end() || !id_it->is_number_unsigned()) return drop(label, "no unsigned integer `id`");
  if (cmd_it == m.end() || !cmd_it->is_string()) return drop(label, "no text `cmd`");
  const std::uint64_t id = id_it->get<std::uint64_t>();
  const std::string cmd = cmd_it->get<std::string>();
  auto args_it = m.find("args");
  if (args_it != m.end() && !args_it->is_object()) return drop(label, "`args` is not an object");
  Json args = args_it == m.end() ? Json::object() : *args_it;

  PageOrigin origin{label, url_(label)};
  if (!page_may_use_bridge(grants_, origin)) {
    // A page from anywhere else gets no answer at all.
    trace("refused " + cmd + " from " + origin.url);
    return;
  }
  const std::uint64_t generation = pages_[label].generation;

  // Exactly one outcome per call, whichever thread it comes from.
  auto answered = std::make_shared<std::atomic<bool>>(false);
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
    if (auto allowed = check_builtin_grant(grants_, cmd, origin); !allowed) return reject(allowed.error());
    builtin(label, generation, cmd, args, [resolve, reject](Result<OrderedJson> r) {
      if (r) resolve(std::move(*r));
      else reject(r.error());
    });
    return;
  }

  PageInvoke call;
  call.name = cmd;
  call.args = std::move(args);
  call.window = label;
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
  if (!command_ || !command_(shell_, std::move(call))) reject("Command " + cmd + " not found");
}

namespace {

// The records the built-ins answer with.
struct PointShape {};
struct SizeShape {};
struct MonitorShape {};
struct UpdateShape {};

}  // namespace

template <>
struct Shape<PointShape> {
  static Json describe(ShapeBook& b) { return b.record("PhysicalPosition", {field<std::int32_t>("x"), field<std::int32_t>("y")}); }
};
template <>
struct Shape<SizeShape> {
  static Json describe(ShapeBook& b) {
    return b.record("PhysicalSize", {field<std::uint32_t>("width"), field<std::uint32_t>("height")});
  }
};
template <>
struct Shape<MonitorShape> {
  static Json describe(ShapeBook& b) {
    return b.record("Monitor", {field<PointShape>("position"), field<SizeShape>("size"), field<double>("scaleFactor")});
  }
};
template <>
struct Shape<UpdateShape> {
  static Json describe(ShapeBook& b) {
    return b.record("AppUpdate", {field<std::string>("version"), field<std::string>("currentVersion"),
                                  field<std::optional<std::string>>("date"), field<std::string>("body")});
  }
};

const std::vector<BuiltinOperation>& builtin_operations() {
  // `label` names the target window; without it the operation targets the caller's own.
  // `value` is {"Physical": {...}} or {"Logical": {...}}.
  static const std::vector<BuiltinOperation> ops = {
      {"plugin:event|listen", {field<std::string>("event"), field<std::uint64_t>("handler")}, &shape_of<std::uint64_t>},
      {"plugin:event|unlisten", {field<std::string>("event"), field<std::uint64_t>("eventId")}, &shape_of<void>},
      {"plugin:event|emit", {field<std::string>("event"), maybe_field<Json>("payload")}, &shape_of<void>},
      {"plugin:window|outer_position", {maybe_field<std::string>("label")}, &shape_of<PointShape>},
      {"plugin:window|is_visible", {maybe_field<std::string>("label")}, &shape_of<bool>},
      {"plugin:window|is_focused", {maybe_field<std::string>("label")}, &shape_of<bool>},
      {"plugin:window|current_monitor", {maybe_field<std::string>("label")}, &shape_of<std::optional<MonitorShape>>},
      {"plugin:window|set_position", {maybe_field<std::string>("label"), field<Json>("value")}, &shape_of<void>},
      {"plugin:window|set_size", {maybe_field<std::string>("label"), field<Json>("value")}, &shape_of<void>},
      {"plugin:window|start_dragging", {maybe_field<std::string>("label")}, &shape_of<void>},
      {"plugin:app|version", {}, &shape_of<std::string>},
      {"plugin:updater|check", {}, &shape_of<std::optional<UpdateShape>>},
      {"plugin:updater|download_and_install", {maybe_field<ChannelShape>("onEvent")}, &shape_of<void>},
  };
  return ops;
}

void PageBridge::builtin(const std::string& label, std::uint64_t generation, std::string_view key, const Json& args,
                         std::function<void(Result<OrderedJson>)> done) {
  const auto& ops = builtin_operations();
  if (std::none_of(ops.begin(), ops.end(), [&](const BuiltinOperation& op) { return op.key == key; }))
    return done(fail("Command " + std::string(key) + " not found"));
  auto bar = key.find('|');
  std::string_view plugin = key.substr(7, bar == std::string_view::npos ? std::string_view::npos : bar - 7);
  std::string_view name = bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);
  const Json& a = args.is_object() ? args : Json::object();

  // The window an operation targets: the one named by `label`, else the caller's own.
  auto target = [&]() -> Result<std::string> {
    auto it = a.find("label");
    if (it == a.end() || it->is_null()) return label;
    auto s = json_to_string(*it);
    if (!s) return fail(invalid_arg_error("label", name, s.error()));
    return std::move(*s);
  };

  if (plugin == "event") {
    if (name == "listen") {
      auto event = builtin_arg<std::string>(a, name, "event", json_to_string);
      if (!event) return done(std::move(event).take_error());
      auto handler = builtin_arg<std::uint64_t>(a, name, "handler", json_to_u64);
      if (!handler) return done(std::move(handler).take_error());
      if (!is_valid_event_name(*event))
        return done(fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + *event));
      std::uint64_t event_id = next_event_id_++;
      pages_[label].listeners[event_id] = Listener{*event, *handler};
      return done(OrderedJson(event_id));
    }
    if (name == "unlisten") {
      auto event = builtin_arg<std::string>(a, name, "event", json_to_string);
      if (!event) return done(std::move(event).take_error());
      auto event_id = builtin_arg<std::uint64_t>(a, name, "eventId", json_to_u64);
      if (!event_id) return done(std::move(event_id).take_error());
      auto& listeners = pages_[label].listeners;
      if (auto it = listeners.find(*event_id); it != listeners.end() && it->second.event == *event) listeners.erase(it);
      return done(OrderedJson(nullptr));
    }
    if (name == "emit") {
      auto event = builtin_arg<std::string>(a, name, "event", json_to_string);
      if (!event) return done(std::move(event).take_error());
      OrderedJson payload = a.contains("payload") ? OrderedJson(a.at("payload")) : OrderedJson(nullptr);
      return done(to_reply(shell_.emit(*event, payload)));
    }
  } else if (plugin == "window") {
    auto win = target();
    if (!win) return done(std::move(win).take_error());
    if (name == "outer_position") {
      auto p = shell_.outer_position(*win);
      if (!p) return done(std::move(p).take_error());
      return done(position_json(*p));
    }
    if (name == "is_visible") return done(to_reply(shell_.is_window_visible(*win)));
    if (name == "is_focused") return done(to_reply(shell_.is_window_focused(*win)));
    if (name == "current_monitor") {
      auto m = shell_.current_monitor(*win);
      if (!m) return done(std::move(m).take_error());
      if (!*m) return done(OrderedJson(nullptr));
      OrderedJson j;
      j["position"] = position_json((*m)->position);
      j["size"] = size_json((*m)->size);
      j["scaleFactor"] = (*m)->scale_factor;
      return done(std::move(j));
    }
    if (name == "set_position" || name == "set_size") {
      auto it = a.find("value");
      if (it == a.end()) return done(fail(missing_key_error(name, "value")));
      const Json& v = *it;
      // {"Physical": {...}} in physical pixels, or {"Logical": {...}} scaled by the
      // window's monitor.
      bool physical = v.is_object() && v.size() == 1 && v.contains("Physical");
      bool logical = v.is_object() && v.size() == 1 && v.contains("Logical");
      if (!physical && !logical)
        return done(fail(invalid_arg_error("value", name, "expected an object with one member Physical or Logical")));
      const Json& inner = physical ? v.at("Physical") : v.at("Logical");
      if (!inner.is_object()) return done(fail(invalid_arg_error("value", name, type_mismatch(inner, "an object"))));
      double scale = 1.0;
      if (logical) {
        if (auto m = shell_.current_monitor(*win); m && *m) scale = (*m)->scale_factor;
      }
      if (name == "set_position") {
        PhysicalPosition pos;
        if (physical) {
          auto x = builtin_arg<std::int32_t>(inner, name, "x", json_to_i32);
          if (!x) return done(std::move(x).take_error());
          auto y = builtin_arg<std::int32_t>(inner, name, "y", json_to_i32);
          if (!y) return done(std::move(y).take_error());
          pos = {*x, *y};
        } else {
          auto x = builtin_arg<double>(inner, name, "x", json_to_f64);
          if (!x) return done(std::move(x).take_error());
          auto y = builtin_arg<double>(inner, name, "y", json_to_f64);
          if (!y) return done(std::move(y).take_error());
          pos = {static_cast<std::int32_t>(std::lround(*x * scale)), static_cast<std::int32_t>(std::lround(*y * scale))};
        }
        return done(to_reply(shell_.set_outer_position(*win, pos)));
      }
      PhysicalSize size;
      if (physical) {
        auto w = builtin_arg<std::uint32_t>(inner, name, "width", json_to_u32);
        if (!w) return done(std::move(w).take_error());
        auto h = builtin_arg<std::uint32_t>(inner, name, "height", json_to_u32);
        if (!h) return done(std::move(h).take_error());
        size = {*w, *h};
      } else {
        auto w = builtin_arg<double>(inner, name, "width", json_to_f64);
        if (!w) return done(std::move(w).take_error());
        auto h = builtin_arg<double>(inner, name, "height", json_to_f64);
        if (!h) return done(std::move(h).take_error());
        if (*w < 0 || *h < 0) return done(fail(invalid_arg_error("value", name, "a size cannot be negative")));
        size = {static_cast<std::uint32_t>(std::lround(*w * scale)), static_cast<std::uint32_t>(std::lround(*h * scale))};
      }
      return done(to_reply(shell_.set_inner_size(*win, size)));
    }
    if (name == "start_dragging") {
      return done(to_reply(shell_.start_drag(*win, [] {})));
    }
  } else if (plugin == "app") {
    if (name == "version") return done(OrderedJson(app_version_));
  } else if (plugin == "updater" && updater_) {
    if (name == "check") return spawn(run_update_check(updater_, std::move(done)));
    if (name == "download_and_install") {
      Updater::EventSink events;
      if (auto ch = a.find("onEvent"); ch != a.end()) {
        auto key_id = channel_id(*ch);
        if (!key_id) return done(fail(invalid_arg_error("onEvent", name, "expected a channel")));
        events = [this, label, generation, k = *key_id](const OrderedJson& message) {
          OrderedJson out;
          out["kind"] = "channel";
          out["channel"] = k;
          out["message"] = message;
          send(label, generation, std::move(out));
        };
      }
      return spawn(run_update_install(updater_, std::move(events), std::move(done)));
    }
  }
  done(fail("Command " + std::string(key) + " not found"));
}

namespace {

constexpr std::size_t kQueuedEventsPerTurn = 256;

}  // namespace

void PageBridge::emit_to_pages(std::string_view name, const OrderedJson& payload) {
  // Written out here, on the emitting thread: the main thread only puts texts together.
  shell_.run_on_main([this, name = std::string(name), payload = compact(payload)] { deliver_to_every_page(name, payload); });
}

void PageBridge::queue_event(std::string_view name, const OrderedJson& payload, std::string_view payload_text) {
  std::string text = payload_text.empty() ? compact(payload) : std::string(payload_text);
  bool full;
  {
    std::lock_guard lk(queued_mu_);
    queued_.emplace_back(std::string(name), std::move(text));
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
    batch.swap(queued_);
  }
  if (batch.empty()) return;
  shell_.run_on_main([this, batch = std::move(batch)] {
    for (const auto& [name, payload] : batch) deliver_to_every_page(name, payload);
  });
}

void PageBridge::window_focus_changed(const std::string& label, bool focused) {
  shell_.run_on_main([this, label, focused] { deliver_event(label, std::string(kFocusChangedEvent), focused ? "true" : "false"); });
}

void PageBridge::deliver_to_every_page(const std::string& name, const std::string& payload) {
  for (auto& [label, _] : pages_) deliver_event(label, name, payload);
}

void PageBridge::deliver_event(const std::string& label, const std::string& name, const std::string& payload) {
  auto it = pages_.find(label);
  if (it == pages_.end()) return;
  std::string handlers;
  for (const auto& [_, l] : it->second.listeners) {
    if (l.event != name) continue;
    handlers += handlers.empty() ? "[" : ",";
    handlers += std::to_string(l.handler);
  }
  if (handlers.empty()) return;
  handlers += "]";
  // {"kind":"event","event":…,"payload":…,"handlers":[…]}, put together from texts.
  std::string out = R"({"kind":"event","event":)";
  append_json_string(out, name);  // a checked event name
  out += R"(,"payload":)";
  out += payload;
  out += R"(,"handlers":)";
  out += handlers;
  out += "}";
  deliver_(label, out);
}

}  // namespace tolva
