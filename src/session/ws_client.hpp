#pragma once
// The one WebSocket session to the local gateway, as everything else in the program sees
// it: the shared client state, the request function every gateway request goes through,
// the frame formats, and the three commands the pages use to drive it. The connect loop
// (connect_loop.hpp) and the sessions it runs (gateway_session.hpp) fill this state.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/events.hpp"

namespace tolva {

// Everything the client takes from outside, so that tests can aim it at a fake gateway on
// any port and shrink its waits. The defaults are the product's values.
struct WsClientOptions {
  // Dialled address; the gateway only listens on loopback, and dialling the address
  // rather than "localhost" keeps a name lookup from sending us anywhere else.
  std::string dial_address = "127.0.0.1";
  std::uint16_t port = 18789;
  std::chrono::milliseconds request_timeout{300000};
  std::chrono::milliseconds handshake_timeout{10000};
  // Covers the TCP connect and the upgrade, which would otherwise wait for ever on a
  // listener that accepts and then says nothing.
  std::chrono::milliseconds upgrade_timeout{10000};
  std::chrono::milliseconds no_token_wait{5000};
  // A session with no frame at all for this long is over; pings go out at half of it, so a
  // gateway that is alive always answers in time.
  std::chrono::milliseconds idle_timeout{30000};
  std::chrono::milliseconds initial_backoff{1000};
  std::chrono::milliseconds max_backoff{30000};
  std::chrono::milliseconds backoff_after_start{2000};
  int connect_polls = 50;
  std::chrono::milliseconds connect_poll_interval{100};
  std::size_t queue_capacity = 64;
  // The gateway's access token; empty means none. Default: gateway.auth.token of
  // ~/.openclaw/openclaw.json.
  std::function<std::optional<std::string>()> token_source;
  // Whether the listener on the port belongs to the current user. Default: the socket
  // tables of /proc.
  std::function<bool(std::uint16_t port)> listener_is_ours;
};

// One response or failure for one request.
struct WsOutcome {
  bool ok = false;
  Json value;
  std::string error;
  ErrorKind kind = ErrorKind::Rejected;  // of a failure
};
using OutcomeChannel = Channel<WsOutcome>;

// Hands exactly one outcome to the request that waits for it; dropped without one, it
// tells the waiter so instead of leaving it to its time-out.
class Responder {
 public:
  explicit Responder(std::shared_ptr<OutcomeChannel> ch) : ch_(std::move(ch)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  void deliver(WsOutcome outcome);

 private:
  std::shared_ptr<OutcomeChannel> ch_;
  bool delivered_ = false;
};

using FrameQueue = Channel<std::string>;

// The thread the connect loop and its sessions run on (connect_loop.cpp).
struct SessionRunner;

// The process-wide client state. Each member is shared so that the connect loop keeps its
// own references. The locks are plain mutexes: none is ever held across a suspension.
struct WsClientState {
  explicit WsClientState(WsClientOptions o);

  const WsClientOptions options;

  std::shared_mutex connected_mu;
  bool connected = false;

  std::mutex outgoing_mu;
  std::shared_ptr<FrameQueue> outgoing;

  std::mutex pending_mu;
  std::unordered_map<std::string, std::unique_ptr<Responder>> pending;

  // Where the session's events go, the version the connect request announces, and the
  // one "tolva:gateway-started" listener of this client.
  std::mutex app_mu;
  EventSink* events = nullptr;
  std::string client_version;
  std::optional<ListenerId> started_listener;

  std::atomic<bool> loop_started{false};
  std::shared_ptr<SessionRunner> runner;
  Notify reconnect;

  // Shutting down (tests only: the process-wide client never stops).
  std::atomic<bool> stopping{false};
  std::mutex abort_mu;
  std::function<void()> abort_session;
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool loop_finished = false;
};

// A frame from the gateway. Absent and JSON null members are both empty.
struct IncomingFrame {
  std::optional<std::string> type;
  std::optional<std::string> id;
  std::optional<bool> ok;
  std::optional<Json> payload;
  std::optional<Json> error;
  std::optional<std::string> event;
  std::optional<std::uint64_t> seq;
};

// Not JSON, a member given twice, or a member of the wrong type is an error.
Result<IncomingFrame> parse_incoming_frame(std::string_view text);
// The result a response frame stands for: the payload (null when absent) when `ok` is
// true, else the error's text message or "request failed".
WsOutcome response_outcome(const IncomingFrame& frame);

// {"type":"req","id","method","params"} as compact text; the error is the writer's.
Result<std::string> request_frame_text(std::string_view id, std::string_view method, const Json& params);

std::string new_request_id();

class WsClient {
 public:
  explicit WsClient(WsClientOptions options = {});
  // Stops the loop and any session (tests; the process-wide client lives until exit).
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Sends one request and waits for its response.
  Task<Result<Json>> request(std::string method, Json params);
  bool is_connected();
  // Stores the sink and the version, starts the loop once, listens (once per sink) for
  // "tolva:gateway-started" and waits a little for a session. Never fails.
  Task<void> connect(EventSink& events, std::string client_version);

  const std::shared_ptr<WsClientState>& state() const { return state_; }
  const WsClientOptions& options() const { return state_->options; }

 private:
  std::shared_ptr<WsClientState> state_;
};

// The process-wide client, created on first use and never destroyed.
WsClient& ws_client();

// What the rest of the program calls.
Task<Result<Json>> ws_request(std::string method, Json params);
bool is_ws_connected();

// Commands (connect_gateway needs the application: its adapter is the app's).
Task<Result<bool>> gateway_ws_status();
Task<Result<Json>> gateway_ws_call(std::string method, std::optional<Json> params);

}  // namespace tolva
