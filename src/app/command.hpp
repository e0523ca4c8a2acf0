#pragma once
// How a page's call reaches a command body: the call, the reply handle that takes exactly
// one outcome, the argument readers that need the call itself (the rest are core/args.hpp),
// and the row builders that the command table is written with.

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

#include "core/args.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/events.hpp"
#include "core/secrets.hpp"
#include "core/shape.hpp"
#include "shell/shell.hpp"

namespace tolva {

// Takes exactly one outcome; later ones are dropped. A reply let go of without one (a
// task that ended by a path that never answered) rejects the call, so no page waits on
// a call that nobody will answer.
class Reply {
 public:
  Reply(std::function<void(OrderedJson)> on_ok, std::function<void(std::string)> on_err)
      : on_ok_(std::move(on_ok)), on_err_(std::move(on_err)) {}
  ~Reply() { reject(std::string(kDroppedReplyError)); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Every error text, and every value but a row's that hands the page its own data, leaves
  // through the outgoing filter (core/secrets.hpp): a tool's or the gateway's words may
  // quote a key or a token, or carry a terminal's control bytes.
  void resolve(OrderedJson value) {
    if (done_.exchange(true)) return;
    if (!hands_over_) filter_outgoing_json(value);
    if (on_ok_) on_ok_(std::move(value));
  }
  void reject(std::string text) {
    if (!done_.exchange(true) && on_err_) on_err_(filter_outgoing(text));
  }
  bool done() const { return done_.load(); }
  // Set by the dispatcher, before the body runs, for a row marked hands_over().
  void hand_over_values() { hands_over_ = true; }

  static constexpr std::string_view kDroppedReplyError = "the command ended without a reply";

 private:
  std::function<void(OrderedJson)> on_ok_;
  std::function<void(std::string)> on_err_;
  std::atomic<bool> done_{false};
  bool hands_over_ = false;
};
using ReplyPtr = std::shared_ptr<Reply>;

// A reply made of two functions, for the bridge, the driver and tests.
ReplyPtr make_reply(std::function<void(OrderedJson)> on_ok, std::function<void(std::string)> on_err);

// An output channel created by the page: messages go to the page in order.
class OutputChannel {
 public:
  OutputChannel() = default;
  explicit OutputChannel(std::function<void(const OrderedJson&)> send) : send_(std::move(send)) {}
  // Messages carry a tool's output line by line: filtered as a reply's value is.
  void send(const OrderedJson& message) const {
    if (!send_) return;
    if (!outgoing_json_needs_filter(message)) return send_(message);
    OrderedJson clean = message;
    filter_outgoing_json(clean);
    send_(clean);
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
// Argument reading (core/args.hpp), and the readers that need the call itself.

template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const Json& v, const CommandCall& call);
};
template <>
struct ArgReader<OutputChannel> {
  static Result<OutputChannel> read(const Json& v, const CommandCall& call);
};
template <>
struct Shape<OutputChannel> {
  static Json describe(ShapeBook& b) { return shape_of<ChannelShape>(b); }
};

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
  // Its value is the page's own data (a stored key, the gateway's document, a
  // conversation, a file of the workspace) and goes as it is; see hands_over().
  bool hands_over = false;
};

namespace detail {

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
// folders below app/, which know nothing of commands), or only their arguments.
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
using body_reply_t = reply_value_t<decltype(call_body<Body>(std::declval<CommandContext&>(), std::declval<T>()...))>;

}  // namespace detail

// A synchronous row: the body runs inside the dispatcher on the main thread.
// Body: Result<R> body([CommandContext&,] T...).
template <auto Body, class... T>
CommandRow sync(std::string_view name, Arg<T>... args) {
  return CommandRow{name, CommandKind::Sync,
                    [=](CommandCall&& call) {
                      auto values = detail::read_args(call, args...);
                      if (!values) {
                        call.reply->reject(values.error());
                        return;
                      }
                      CommandContext ctx{*call.app, call.window};
                      try {
                        std::apply(
                            [&](auto&&... v) {
                              detail::reply_with(*call.reply, detail::call_body<Body>(ctx, std::move(v)...));
                            },
                            std::move(*values));
                      } catch (const std::exception& e) {
                        call.reply->reject(e.what());
                      }
                    },
                    [=](ShapeBook& book) {
                      return detail::describe_row<detail::body_reply_t<Body, T...>>(book, args...);
                    }};
}

namespace detail {

// The task every asynchronous row starts: it reads the arguments, awaits the body and
// replies. `taken` holds what the row took in the dispatcher, given to the body after its
// arguments.
template <auto Body, class Taken, class... T>
Task<void> run_async_call(CommandCall call, Taken taken, Arg<T>... args) {
  auto reply = call.reply;
  auto values = read_args(call, args...);
  if (!values) {
    reply->reject(values.error());
    co_return;
  }
  CommandContext ctx{*call.app, call.window};
  // A body that throws still gets its one reply (one that throws something else is
  // answered when its reply is let go of).
  std::optional<std::string> crashed;
  try {
    auto outcome = co_await std::apply([&](auto&&... v) { return call_body<Body>(ctx, std::move(v)...); },
                                       std::tuple_cat(std::move(*values), std::move(taken)));
    reply_with(*reply, std::move(outcome));
  } catch (const std::exception& e) {
    crashed = e.what();
  }
  if (crashed) reply->reject(*crashed);
}

template <auto Body, class Taken, class... T>
struct async_reply;
template <auto Body, class... X, class... T>
struct async_reply<Body, std::tuple<X...>, T...> {
  using type = body_reply_t<Body, T..., X...>;
};

template <auto Body, class Take, class... T>
CommandRow async_row(std::string_view name, Take take, Arg<T>... args) {
  using Taken = decltype(take());
  return CommandRow{name, CommandKind::Async,
                    [=](CommandCall&& call) {
                      auto taken = take();
                      spawn(run_async_call<Body>(std::move(call), std::move(taken), args...));
                    },
                    [=](ShapeBook& book) {
                      return describe_row<typename async_reply<Body, Taken, T...>::type>(book, args...);
                    }};
}

}  // namespace detail

// An asynchronous row: a task on the scheduler reads the arguments, awaits the body and
// replies. Body: Task<Result<R>> body([CommandContext,] T...) — parameters by value, since
// the task outlives the dispatcher's call.
template <auto Body, class... T>
CommandRow async(std::string_view name, Arg<T>... args) {
  auto nothing = [] { return std::tuple<>(); };
  return detail::async_row<Body>(name, nothing, args...);
}

// As async(), for a body that also needs a value taken when the call arrives, in the
// dispatcher, before its task starts (a ticket that keeps calls in the order the pages
// made them). Body: Task<Result<R>> body([CommandContext,] T..., X) where X is Take()'s.
template <auto Body, auto Take, class... T>
CommandRow async_taking(std::string_view name, Arg<T>... args) {
  auto take = [] { return std::tuple(Take()); };
  return detail::async_row<Body>(name, take, args...);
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

// For a row whose value hands the page what it stored or asked for, as it is: a stored
// credential the page fills a form with, the gateway's own document, a conversation, a
// workspace file. Filtering would change the user's own data (a key pasted into a chat, a
// control byte in a file) or take from the page what it asked for. Its error texts are
// filtered all the same.
inline CommandRow hands_over(CommandRow row) {
  row.hands_over = true;
  return row;
}

// The table and the dispatcher.
const std::vector<CommandRow>& command_table();
const CommandRow* find_command(std::string_view name);

// Every call gets its one reply. Handled (true): the reply is or will be sent. Not handled
// (false): it has been rejected with "Command {name} not found".
bool dispatch_command(CommandCall call);
std::string command_not_found_error(std::string_view name);

}  // namespace tolva
