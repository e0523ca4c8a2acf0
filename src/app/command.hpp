#pragma once
// How a page's call reaches a command body: the call, the reply handle that takes exactly
// one outcome, the argument reader with its two error texts, and the row builders that
// the command table is written with.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/events.hpp"
#include "core/shape.hpp"
#include "shell/shell.hpp"

namespace tolva {

// Takes exactly one outcome; later ones are dropped.
class Reply {
 public:
  virtual ~Reply() = default;
  void resolve(OrderedJson value) {
    if (!done_.exchange(true)) on_resolve(std::move(value));
  }
  void reject(std::string text) {
    if (!done_.exchange(true)) on_reject(std::move(text));
  }
  bool done() const { return done_.load(); }

 protected:
  virtual void on_resolve(OrderedJson value) = 0;
  virtual void on_reject(std::string text) = 0;

 private:
  std::atomic<bool> done_{false};
};
using ReplyPtr = std::shared_ptr<Reply>;

// A reply made of two functions, for the bridge, the driver and tests.
ReplyPtr make_reply(std::function<void(OrderedJson)> on_ok, std::function<void(std::string)> on_err);

// An output channel created by the page: messages go to the page in order.
class OutputChannel {
 public:
  OutputChannel() = default;
  explicit OutputChannel(std::function<void(const OrderedJson&)> send) : send_(std::move(send)) {}
  void send(const OrderedJson& message) const {
    if (send_) send_(message);
  }

 private:
  std::function<void(const OrderedJson&)> send_;
};

// Turns an argument value into the page's channel; nullopt when the value is not one.
using ChannelResolver = std::function<std::optional<OutputChannel>(const Json& value)>;

struct CommandCall {
  std::string name;
  Json args = Json::object();
  std::string window = "main";  // the calling window's label
  AppHandle* app = nullptr;
  ChannelResolver channels;
  ReplyPtr reply;
};

// What a body gets of the call besides its arguments.
struct CommandContext {
  AppHandle& app;
  std::string window;
};

// ---------------------------------------------------------------------------------------
// Argument reading. ArgReader<T>::read gives the value or the JSON library's description
// of the mismatch, which the dispatcher wraps in "invalid args `{}` for command `{}`: {}".

template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const Json& v, const CommandCall&) { return json_to_string(v); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const Json& v, const CommandCall&) { return json_to_bool(v); }
};
template <>
struct ArgReader<std::int32_t> {
  static Result<std::int32_t> read(const Json& v, const CommandCall&) { return json_to_i32(v); }
};
template <>
struct ArgReader<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v, const CommandCall&) { return json_to_u32(v); }
};
template <>
struct ArgReader<std::int64_t> {
  static Result<std::int64_t> read(const Json& v, const CommandCall&) { return json_to_i64(v); }
};
template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v, const CommandCall&) { return json_to_u64(v); }
};
template <>
struct ArgReader<Json> {
  static Result<Json> read(const Json& v, const CommandCall&) { return v; }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const Json& v, const CommandCall& call);
};
template <>
struct ArgReader<OutputChannel> {
  static Result<OutputChannel> read(const Json& v, const CommandCall& call);
};
// Records read from JSON provide `static Result<T> from_json_value(const Json&)` whose
// error is the description.
template <class T>
  requires requires(const Json& j) {
    { T::from_json_value(j) } -> std::same_as<Result<T>>;
  }
struct ArgReader<T> {
  static Result<T> read(const Json& v, const CommandCall&) { return T::from_json_value(v); }
};
template <class T>
  requires requires(const Json& j) {
    { T::from_json_value(j) } -> std::same_as<Result<T>>;
  }
struct ArgReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v, const CommandCall&) {
    if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = T::from_json_value(e);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <>
struct Shape<OutputChannel> {
  static Json describe(ShapeBook& b) { return shape_of<ChannelShape>(b); }
};

// An argument of a row: its key and whether it may be missing or null.
template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
struct Arg<std::optional<T>> {
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) { return Arg<T>{key}; }
template <class T>
constexpr Arg<std::optional<T>> opt(std::string_view key) { return Arg<std::optional<T>>{key}; }


template <class T>
Result<T> read_arg(const CommandCall& call, const Arg<T>& a) {
  const Json* v = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(a.key);
    if (it != call.args.end()) v = &*it;
  }
  if (!v) return fail(missing_key_error(call.name, a.key));
  auto r = ArgReader<T>::read(*v, call);
  if (!r) return fail(invalid_arg_error(a.key, call.name, r.error()));
  return r;
}

template <class T>
Result<std::optional<T>> read_arg(const CommandCall& call, const Arg<std::optional<T>>& a) {
  if (!call.args.is_object()) return std::optional<T>{};
  auto it = call.args.find(a.key);
  if (it == call.args.end() || it->is_null()) return std::optional<T>{};
  auto r = ArgReader<T>::read(*it, call);
  if (!r) return fail(invalid_arg_error(a.key, call.name, r.error()));
  return std::optional<T>(std::move(*r));
}

// ---------------------------------------------------------------------------------------
// Rows.

enum class CommandKind { Sync, Async };

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  std::function<void(CommandCall&&)> run;  // reads the arguments, runs the body, replies
  // {"args": [{key, type, optional}], "reply": shape}, derived from the row's arguments and
  // its body's return type; only the contract tool calls it.
  std::function<Json(ShapeBook&)> describe;
};

namespace detail {

template <class T>
Json arg_shape(ShapeBook& book, const Arg<T>& a) {
  return Json{{"key", std::string(a.key)}, {"type", shape_of<T>(book)}, {"optional", false}};
}
template <class T>
Json arg_shape(ShapeBook& book, const Arg<std::optional<T>>& a) {
  return Json{{"key", std::string(a.key)}, {"type", shape_of<T>(book)}, {"optional", true}};
}

// What a body's outcome carries to the page: Task<Result<R>> and Result<R> give R.
template <class T>
struct reply_value {
  using type = T;
};
template <class T>
struct reply_value<Task<T>> : reply_value<T> {};
template <class T>
struct reply_value<Result<T>> {
  using type = T;
};
template <class T>
using reply_value_t = typename reply_value<std::remove_cvref_t<T>>::type;

template <class R, class... T>
Json describe_row(ShapeBook& book, const Arg<T>&... args) {
  Json list = Json::array();
  (list.push_back(arg_shape(book, args)), ...);
  return Json{{"args", std::move(list)}, {"reply", shape_of<R>(book)}};
}

template <class R>
void reply_with(Reply& reply, R&& outcome) {
  using V = std::decay_t<R>;
  if constexpr (std::is_same_v<V, Result<void>>) {
    if (outcome.ok())
      reply.resolve(nullptr);
    else
      reply.reject(outcome.error());
  } else {
    if (outcome.ok())
      // Records convert through their to_json(OrderedJson&, const T&); untyped trees keep
      // their sorted member order.
      reply.resolve(OrderedJson(std::move(outcome).value()));
    else
      reply.reject(outcome.error());
  }
}

// Bodies may take the call's context first (app/ only), the events interface first (the
// subsystems' bodies), or only their arguments.
template <auto Body, class Ctx, class... V>
decltype(auto) call_body(Ctx& ctx, V&&... v) {
  if constexpr (std::is_invocable_v<decltype(Body), Ctx&, V&&...>)
    return Body(ctx, std::forward<V>(v)...);
  else if constexpr (std::is_invocable_v<decltype(Body), EventSink&, V&&...>)
    return Body(static_cast<EventSink&>(ctx.app), std::forward<V>(v)...);
  else
    return Body(std::forward<V>(v)...);
}

template <auto Body, class... T>
using body_reply_t =
    reply_value_t<decltype(call_body<Body>(std::declval<CommandContext&>(), std::declval<T>()...))>;

// Reads the arguments in order; the first failure is the error.
template <class... T>
Result<std::tuple<T...>> read_args(const CommandCall& call, const Arg<T>&... args) {
  std::optional<Error> err;
  [[maybe_unused]] auto one = [&]<class U>(const Arg<U>& a) -> U {
    if (err) return U{};
    auto r = read_arg(call, a);
    if (!r) {
      err = std::move(r).take_error();
      return U{};
    }
    return std::move(r).value();
  };
  // Braced initialisation evaluates left to right, so the first bad argument wins.
  std::tuple<T...> values{one(args)...};
  if (err) return std::move(*err);
  return values;
}

}  // namespace detail

// A synchronous row: the body runs inside the dispatcher on the main thread.
// Body: Result<R> body([CommandContext&,] T...).
template <auto Body, class... T>
CommandRow sync(std::string_view name, Arg<T>... args) {
  return CommandRow{name, CommandKind::Sync, [=](CommandCall&& call) {
                      auto values = detail::read_args(call, args...);
                      if (!values) {
                        call.reply->reject(values.error());
                        return;
                      }
                      CommandContext ctx{*call.app, call.window};
                      try {
                        std::apply([&](auto&&... v) { detail::reply_with(*call.reply, detail::call_body<Body>(ctx, std::move(v)...)); },
                                   std::move(*values));
                      } catch (const std::exception& e) {
                        call.reply->reject(e.what());
                      }
                    },
                    [=](ShapeBook& book) { return detail::describe_row<detail::body_reply_t<Body, T...>>(book, args...); }};
}

// An asynchronous row: a task on the scheduler reads the arguments, awaits the body and
// replies. Body: Task<Result<R>> body([CommandContext,] T...) — parameters by value, since
// the task outlives the dispatcher's call.
template <auto Body, class... T>
CommandRow async(std::string_view name, Arg<T>... args) {
  return CommandRow{name, CommandKind::Async, [=](CommandCall&& call) {
                      spawn([](CommandCall call, Arg<T>... args) -> Task<void> {
                        auto reply = call.reply;
                        auto values = detail::read_args(call, args...);
                        if (!values) {
                          reply->reject(values.error());
                          co_return;
                        }
                        CommandContext ctx{*call.app, call.window};
                        // A body that throws still gets its one reply.
                        std::optional<std::string> crashed;
                        try {
                          auto outcome = co_await std::apply(
                              [&](auto&&... v) { return detail::call_body<Body>(ctx, std::move(v)...); }, std::move(*values));
                          detail::reply_with(*reply, std::move(outcome));
                        } catch (const std::exception& e) {
                          crashed = e.what();
                        }
                        if (crashed) reply->reject(*crashed);
                      }(std::move(call), args...));
                    },
                    [=](ShapeBook& book) { return detail::describe_row<detail::body_reply_t<Body, T...>>(book, args...); }};
}

// For a row whose body answers with an untyped tree that is always of one shape (a text or
// null, say): names that shape for the contract. Nothing changes at run time.
template <class R>
CommandRow replies_as(CommandRow row) {
  row.describe = [inner = std::move(row.describe)](ShapeBook& book) {
    Json d = inner(book);
    d["reply"] = shape_of<R>(book);
    return d;
  };
  return row;
}

// The table and the dispatcher.
const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// Handled (true): the reply is or will be sent. Not handled (false): nothing was sent and
// the caller rejects with "Command {name} not found".
bool dispatch_command(CommandCall call);
std::string command_not_found_error(std::string_view name);

}  // namespace tolva
