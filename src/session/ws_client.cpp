/*
 * Runs requests over a shared gateway connection and turns frame text into typed frames and
 * outcomes. A request registers a responder under a fresh id, queues its frame, then waits on a
 * one-slot channel until an outcome, a closed channel or the deadline ends the wait. The pending
 * table, outgoing queue and connection flag live in a shared state, each under its own mutex,
 * which the connect loop is handed as well. `connect` has to run before requests can succeed,
 * because it starts that loop.
 */
#include "session/ws_client.hpp"

#include "core/event_table.hpp"
#include "core/uuid.hpp"

#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "session/connect_loop.hpp"

namespace tolva {

namespace {

using namespace asio::experimental::awaitable_operators;

// Errors come back as values instead of exceptions. In the `||` waits below, a throwing operation
// would not count as finished, so a failed send would sit until the deadline.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Does nothing when the id is already gone, so each failure path in `request` may call it without
// knowing whether the entry was taken first.
void remove_pending(WsClientState& s, const std::string& id) {
  std::unique_ptr<Responder> gone;
  {
    std::lock_guard lk(s.pending_mu);
    auto it = s.pending.find(id);
    if (it == s.pending.end()) return;
    gone = std::move(it->second);
    s.pending.erase(it);
  }
  // Destroyed outside the lock: nobody waits on it any more.
}

// Whole seconds, rounded towards zero: 1500 ms gives "1".
std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

// Dropping an unanswered responder closes its channel, which wakes the waiting `request` with an
// error instead of leaving it to time out.
Responder::~Responder() {
  if (!delivered_ && ch_) ch_->close();
}

// Only the first outcome counts. The channel made in `request` has room for one, so it can be
// stored before the receiver starts waiting.
void Responder::deliver(WsOutcome outcome) {
  if (delivered_) return;
  delivered_ = true;
  ch_->try_send(boost::system::error_code{}, std::move(outcome));
}

WsClientState::WsClientState(WsClientOptions o) : options(std::move(o)), reconnect(scheduler().get_executor()) {}

// ---------------------------------------------------------------------------------------
// Frames

Result<IncomingFrame> parse_incoming_frame(std::string_view text) {
  // Duplicates matter only among the frame's own members; a payload is the gateway's
  // business and keeps its last value, as any JSON reader would. The nesting limit of
  // every other reader holds here too: a frame is outside input.
  auto parsed = parse_json_strict_members(text, 1, {});
  if (!parsed) return fail(ErrorKind::Parse, parsed.error());
  Json root = std::move(*parsed);
  if (!root.is_object()) return fail(type_mismatch(root, "struct IncomingFrame"));

  IncomingFrame f;
  // A missing or null member leaves the field empty, while one of another type rejects the whole
  // frame.
  auto text_member = [&](const char* name, std::optional<std::string>& out) -> Result<void> {
    auto it = root.find(name);
    if (it == root.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(type_mismatch(*it, "a string"));
    out = it->get<std::string>();
    return {};
  };
  TOLVA_TRY(text_member("type", f.type));
  TOLVA_TRY(text_member("id", f.id));
  TOLVA_TRY(text_member("event", f.event));
  if (auto it = root.find("ok"); it != root.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail(type_mismatch(*it, "a boolean"));
    f.ok = it->get<bool>();
  }
  if (auto it = root.find("seq"); it != root.end() && !it->is_null()) {
    TOLVA_ASSIGN(f.seq, json_to_u64(*it));
  }
  if (auto it = root.find("payload"); it != root.end() && !it->is_null()) f.payload = std::move(*it);
  if (auto it = root.find("error"); it != root.end() && !it->is_null()) f.error = std::move(*it);
  return f;
}

WsOutcome response_outcome(const IncomingFrame& frame) {
  WsOutcome out;
  // A frame without `ok` counts as a failure. A success without a payload yields JSON null, so
  // {"ok":true} is still an answer.
  if (frame.ok.value_or(false)) {
    out.ok = true;
    out.value = frame.payload.value_or(Json(nullptr));
    return out;
  }
  // This text stands unless `error` is an object whose `message` is a string.
  out.error = "request failed";
  if (frame.error && frame.error->is_object()) {
    auto it = frame.error->find("message");
    if (it != frame.error->end() && it->is_string()) out.error = it->get<std::string>();
  }
  return out;
}

Result<std::string> request_frame_text(std::string_view id, std::string_view method, const Json& params) {
  OrderedJson frame;
  frame["type"] = "req";
  frame["id"] = id;
  frame["method"] = method;
  frame["params"] = params;
  try {
    // Strict: text that is not UTF-8 is refused rather than silently altered.
    return frame.dump();
  } catch (const std::exception& e) {
    return fail(std::string("serialize request: ") + e.what());
  }
}

std::string new_request_id() { return new_uuid_v4(); }

// ---------------------------------------------------------------------------------------
// Client

WsClient::WsClient(WsClientOptions options) : state_(std::make_shared<WsClientState>(std::move(options))) {}

WsClient::~WsClient() { stop_connect_loop(state_); }

bool WsClient::is_connected() {
  std::shared_lock lk(state_->connected_mu);
  return state_->connected;
}

Task<Result<Json>> WsClient::request(std::string method, Json params) {
  // A plain reference, not a share of the state: the client must outlive the coroutine.
  auto& s = *state_;
  // The copied pointer keeps this queue alive across the waits below even if the state's pointer
  // changes, and the lock is released before anything suspends.
  std::shared_ptr<FrameQueue> queue;
  {
    std::lock_guard lk(s.outgoing_mu);
    queue = s.outgoing;
  }
  if (!queue) co_return fail(ErrorKind::NotConnected, "Gateway WebSocket not connected");

  const std::string id = new_request_id();
  TOLVA_CO_ASSIGN(std::string text, request_frame_text(id, method, params));

  auto ex = co_await asio::this_coro::executor;
  auto answer = std::make_shared<OutcomeChannel>(ex, 1);
  {
    std::lock_guard lk(s.pending_mu);
    // Registered before the frame is queued, so that even an immediate answer finds its entry.
    // Every later failure has to remove it again.
    s.pending[id] = std::make_unique<Responder>(answer);
  }

  // One deadline for the whole wait: a full queue must not hold the caller longer than a
  // silent gateway would.
  asio::steady_timer deadline(ex, s.options.request_timeout);
  const std::string timeout_text = "request timeout (" + seconds_text(s.options.request_timeout) + "s)";

  auto sent = co_await (queue->async_send(boost::system::error_code{}, std::move(text), kAsTuple) ||
                        deadline.async_wait(kAsTuple));
  // Still in the queue: the gateway never saw it.
  if (sent.index() == 1) {
    remove_pending(s, id);
    co_return fail(ErrorKind::SendFailed, timeout_text);
  }
  if (auto [ec] = std::get<0>(sent); ec) {
    remove_pending(s, id);
    co_return fail(ErrorKind::SendFailed, "send failed");
  }

  // The same timer keeps running: with a 10 s limit, 4 s spent queueing leaves 6 s for the answer.
  auto got = co_await (answer->async_receive(kAsTuple) || deadline.async_wait(kAsTuple));
  if (got.index() == 1) {
    remove_pending(s, id);
    co_return fail(ErrorKind::TimedOut, timeout_text);
  }
  auto& [ec, outcome] = std::get<0>(got);
  // The channel was closed without an outcome, as happens when the responder is destroyed
  // undelivered.
  if (ec) {
    remove_pending(s, id);
    co_return fail(ErrorKind::Disconnected, "response channel closed");
  }
  if (!outcome.ok) co_return fail(outcome.kind, std::move(outcome.error));
  co_return std::move(outcome.value);
}

Task<void> WsClient::connect(EventSink& events, std::string client_version) {
  // Only the shared state is used from here on, so the wait outlives nothing it needs.
  std::shared_ptr<WsClientState> st = state_;
  {
    std::lock_guard lk(st->app_mu);
    // The pages call this on every mount: one listener per sink, not one per call.
    if (st->events != &events || !st->started_listener) {
      // The previous sink is called here, so it must still exist when `connect` is given another
      // one.
      if (st->events && st->started_listener) st->events->unlisten(*st->started_listener);
      // The listener holds no share of the state, so a sink that outlives the client does not keep
      // it alive; a late event then does nothing.
      std::weak_ptr<WsClientState> weak = st;
      st->started_listener = events.listen(kEventGatewayStarted, [weak](const OrderedJson&) {
        if (auto s = weak.lock()) s->reconnect.notify_one();
      });
    }
    st->events = &events;
    st->client_version = std::move(client_version);
  }
  // The exchange lets one caller start the loop, however many call at once. It comes after the
  // sink and version are stored, so both are set by then.
  if (!st->loop_started.exchange(true)) start_connect_loop(st);

  auto connected = [&] {
    std::shared_lock lk(st->connected_mu);
    return st->connected;
  };
  // A bounded wait that reports nothing: it returns after the last poll even while disconnected,
  // so callers must check `is_connected` themselves.
  for (int i = 0; i < st->options.connect_polls; ++i) {
    if (connected()) break;
    co_await sleep_for(st->options.connect_poll_interval);
  }
}

WsClient& ws_client() {
  // Built on first use and shared by the free functions below.
  static WsClient client;
  return client;
}

Task<Result<Json>> ws_request(std::string method, Json params) {
  return ws_client().request(std::move(method), std::move(params));
}

bool is_ws_connected() { return ws_client().is_connected(); }

Task<Result<bool>> gateway_ws_status() { co_return is_ws_connected(); }

Task<Result<Json>> gateway_ws_call(std::string method, std::optional<Json> params) {
  // Absent and null parameters are both sent as an empty object.
  Json p = params && !params->is_null() ? std::move(*params) : Json::object();
  co_return co_await ws_request(std::move(method), std::move(p));
}

}  // namespace tolva
