#include "session/connect_loop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "gateway/port_owner.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"
#include "core/continuing_executor.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "session/event_frame.hpp"
#include "session/read_ahead_stream.hpp"
#include "session/ws_log.hpp"
#include "core/secrets.hpp"

namespace tolva {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using WsStream = websocket::stream<ReadAheadStream<beast::tcp_stream>>;

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// Far above anything the gateway sends in one message, low enough that a broken peer
// cannot make us buffer without end.
constexpr std::size_t kMaxMessageBytes = 64u << 20;

// ---------------------------------------------------------------------------------------
// Events to the pages. The handle's lock is held for the emit, so a connect_gateway that
// replaces the handle waits for it.

void emit_null(WsClientState& s, std::string_view name) {
  std::lock_guard lk(s.app_mu);
  if (s.events) (void)s.events->emit(name);
}

void emit_value(WsClientState& s, std::string_view name, OrderedJson payload) {
  std::lock_guard lk(s.app_mu);
  if (s.events) (void)s.events->emit(name, payload);
}

// ---------------------------------------------------------------------------------------
// Session

bool is_stream_end(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == http::error::end_of_stream;
}

std::string describe(const boost::system::error_code& ec) { return ec.message(); }

// The upgrade request's headers in the order the gateway's own clients send them.
void order_upgrade_headers(websocket::request_type& req, const std::string& host, const std::string& origin) {
  std::string key(req[http::field::sec_websocket_key]);
  req.clear();
  req.set(http::field::host, host);
  req.set(http::field::origin, origin);
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::sec_websocket_key, key);
}

// True when redact_secrets would take a value out of `v` for its member's name.
template <class J>
bool has_secret_name(const J& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (is_secret_name(it.key()) || has_secret_name(it.value())) return true;
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (has_secret_name(e)) return true;
  }
  return false;
}

// Whether a log line must show the payload with credentials taken out: a member is named
// for one (`secret_names`) or the text holds the token.
bool needs_redaction(bool secret_names, std::string_view compact_text, const std::string& token) {
  return secret_names || (!token.empty() && compact_text.find(token) != std::string_view::npos);
}

template <class J>
std::string redacted_text(const J& payload, const std::string& token) {
  if constexpr (std::is_same_v<J, Json>)
    return compact(redact_secrets(payload, token));
  else
    return compact(redact_secrets(Json(payload), token));
}

// The payload's compact text for a log line, with credentials taken out.
template <class J>
std::string loggable_text(const J& payload, const std::string& compact_text, const std::string& token) {
  return needs_redaction(has_secret_name(payload), compact_text, token) ? redacted_text(payload, token) : compact_text;
}

struct Session {
  Session(std::shared_ptr<WsClientState> st, std::string tok) : state(std::move(st)), token(std::move(tok)) {}

  std::shared_ptr<WsClientState> state;
  std::string token;
  std::shared_ptr<WsStream> ws;
  beast::flat_buffer buffer;
  simdjson::dom::parser parser;

  WsClientState& s() { return *state; }
  beast::tcp_stream& tcp_layer() { return beast::get_lowest_layer(*ws); }

  // Reads one message; the error, if any.
  Task<boost::system::error_code> read() {
    buffer.consume(buffer.size());
    auto [ec, n] = co_await ws->async_read(buffer, kAsTuple);
    (void)n;
    co_return ec;
  }
  // The message in place: the buffer is contiguous and stays as it is until the next read.
  std::string_view text() const {
    auto b = buffer.data();
    return std::string_view(static_cast<const char*>(b.data()), b.size());
  }
  // The end of a burst: held log lines and page events go out.
  void end_burst() { end_burst_of(*state); }
  static void end_burst_of(WsClientState& st) {
    ws_flush();
    std::lock_guard lk(st.app_mu);
    if (st.events) st.events->flush_deferred();
  }

  // Room for the fast reader's padding after the message, where it can read in place.
  bool padded() const { return buffer.capacity() - buffer.size() >= simdjson::SIMDJSON_PADDING; }

  void on_message(std::string_view text);
  template <class Frame>
  void on_frame(Frame& f);
  Task<std::optional<std::string>> run();
};

Task<void> writer_task(std::shared_ptr<WsStream> ws, std::shared_ptr<FrameQueue> queue) {
  bool failed = false;
  for (;;) {
    auto [ec, text] = co_await queue->async_receive(kAsTuple);
    if (ec) break;
    ws->text(true);
    auto [wec, n] = co_await ws->async_write(asio::buffer(text), kAsTuple);
    (void)n;
    if (wec) {
      failed = true;
      break;
    }
  }
  // Later requests fail at once with "send failed" instead of waiting on a dead queue.
  queue->close();
  // A session that cannot send any more cannot serve requests: end it, so the loop
  // withdraws it and reconnects.
  if (failed) {
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }
}

// What the keep-alive watch looks at: every frame read, control frames included.
struct Liveness {
  explicit Liveness(const asio::any_io_executor& ex) : timer(ex) {}
  std::uint64_t frames = 0;
  bool over = false;
  asio::steady_timer timer;
};

// Half an idle period without a frame: a ping. A whole one: the session is over, and
// closing the socket ends its read.
Task<void> keep_alive(std::shared_ptr<WsStream> ws, std::shared_ptr<Liveness> alive, std::chrono::milliseconds idle) {
  std::uint64_t seen = alive->frames;
  bool pinged = false;
  for (;;) {
    alive->timer.expires_after(idle / 2);
    (void)co_await alive->timer.async_wait(kAsTuple);
    if (alive->over) co_return;
    if (alive->frames != seen) {
      seen = alive->frames;
      pinged = false;
      continue;
    }
    if (pinged) {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws).socket().close(ignored);
      co_return;
    }
    pinged = true;
    auto [pec] = co_await ws->async_ping({}, kAsTuple);
    if (pec) co_return;
  }
}

void Session::on_message(std::string_view raw) {
  if (auto fast = read_frame_fast(parser, raw, padded())) return on_frame(*fast);
  auto parsed = parse_incoming_frame(raw);
  if (!parsed) {
    ws_log_deferred("[ws] dropped a malformed frame: " + parsed.error());
    return;
  }
  on_frame(*parsed);
}

// A frame from either reader: FastFrame (payloads already in the pages' form) or
// IncomingFrame.
template <class Frame>
void Session::on_frame(Frame& f) {
  if (f.type == "res") {
    if (!f.id) return;
    std::unique_ptr<Responder> waiting;
    {
      std::lock_guard lk(s().pending_mu);
      auto it = s().pending.find(*f.id);
      if (it == s().pending.end()) return;
      waiting = std::move(it->second);
      s().pending.erase(it);
    }
    if constexpr (std::is_same_v<Frame, IncomingFrame>) {
      waiting->deliver(response_outcome(f));
    } else {
      // Responses are few: their payload becomes the generic tree the callers take.
      IncomingFrame r;
      r.type = std::move(f.type);
      r.id = std::move(f.id);
      r.ok = f.ok;
      if (f.payload) r.payload = Json(*f.payload);
      if (f.error) r.error = Json(*f.error);
      waiting->deliver(response_outcome(r));
    }
    return;
  }
  if (f.type != "event") return;

  std::lock_guard lk(s().app_mu);
  if (!s().events) return;
  static const std::string kUnknown = "unknown";
  const std::string& name = f.event ? *f.event : kUnknown;
  if (is_silent_gateway_event(name)) return;
  // The payload written out once: for the trace (credentials taken out) and, when the
  // page event is the payload itself, for the pages.
  std::string text;
  if (!f.payload)
    text = "null";
  else if constexpr (std::is_same_v<Frame, FastFrame>)
    text = std::move(f.payload_text);
  else
    text = compact(*f.payload);
  std::string trace = "[ws] event: ";
  trace += name;
  trace += " | ";
  if (f.payload) {
    bool names;
    if constexpr (std::is_same_v<Frame, FastFrame>)
      names = f.secret_names;  // found while the payload was built
    else
      names = has_secret_name(*f.payload);
    append_event_trace_preview(trace, needs_redaction(names, text, token) ? redacted_text(*f.payload, token)
                                                                          : std::string_view(text));
  }
  ws_trace_deferred(trace);
  std::optional<ForwardedEvent> fw;
  if constexpr (std::is_same_v<Frame, IncomingFrame>) {
    static const Json kNull(nullptr);
    fw = forward_gateway_event(name, f.payload ? *f.payload : kNull);
  } else {
    fw = forward_gateway_event(name, f.payload ? std::move(*f.payload) : OrderedJson(nullptr));
  }
  if (fw) (void)s().events->emit_deferred(fw->name, fw->payload, fw->typed_record ? std::string_view() : text);
}

Task<std::optional<std::string>> Session::run() {
  const WsClientOptions& o = s().options;
  auto ex = co_await asio::this_coro::executor;
  ws = std::make_shared<WsStream>(ex);
  {
    // Lets a shutdown end this session from another thread, on the session's thread.
    std::weak_ptr<WsStream> weak = ws;
    std::lock_guard lk(s().abort_mu);
    s().abort_session = [weak, ex] {
      asio::post(ex, [weak] {
        if (auto w = weak.lock()) {
          beast::error_code ignored;
          beast::get_lowest_layer(*w).socket().close(ignored);
        }
      });
    };
  }
  if (s().stopping) co_return std::string("stopped");

  const std::string host = "localhost:" + std::to_string(o.port);
  const std::string origin = "http://" + host;

  // Connect and upgrade, under one time limit.
  boost::system::error_code ec;
  auto address = asio::ip::make_address(o.dial_address, ec);
  if (ec) co_return "connect failed: " + describe(ec);
  tcp_layer().expires_after(o.upgrade_timeout);
  {
    auto [cec] = co_await tcp_layer().async_connect(tcp::endpoint(address, o.port), kAsTuple);
    if (cec) co_return "connect failed: " + describe(cec);
  }
  // The token goes only to a gateway run by this user: on a shared machine anyone can
  // listen on a free loopback port.
  bool ours = o.listener_is_ours ? o.listener_is_ours(o.port) : loopback_listener_is_ours(o.port);
  if (!ours) co_return "connect failed: the listener on " + o.dial_address + ":" + std::to_string(o.port) +
                       " does not belong to the current user";

  ws->set_option(websocket::stream_base::decorator(
      [host, origin](websocket::request_type& req) { order_upgrade_headers(req, host, origin); }));
  ws->read_message_max(kMaxMessageBytes);
  {
    auto [hec] = co_await ws->async_handshake(host, "/", kAsTuple);
    if (hec) co_return "connect failed: " + describe(hec);
  }

  const std::string connect_id = new_request_id();
  const std::string instance_id = new_request_id();
  const auto deadline = std::chrono::steady_clock::now() + o.handshake_timeout;

  // Challenge.
  std::optional<std::string> nonce;
  while (!nonce) {
    tcp_layer().expires_at(deadline);
    auto rec = co_await read();
    if (rec == beast::error::timeout) co_return std::string("connect challenge timeout");
    if (is_stream_end(rec)) co_return std::string("stream ended before challenge");
    if (rec) co_return "ws read error: " + describe(rec);
    if (!ws->got_text()) continue;
    auto j = parse_json(text());
    if (!j || !j->is_object()) continue;
    auto ev = j->find("event");
    if (ev == j->end() || *ev != "connect.challenge") continue;
    auto payload = j->find("payload");
    if (payload == j->end() || !payload->is_object()) continue;
    auto n = payload->find("nonce");
    if (n != payload->end() && n->is_string()) nonce = n->get<std::string>();
  }

  // Connect.
  {
    std::string version;
    {
      std::lock_guard lk(s().app_mu);
      version = s().client_version;
    }
    const std::string frame = compact(connect_request(connect_id, instance_id, token, version));
    tcp_layer().expires_at(deadline);
    ws->text(true);
    auto [wec, n] = co_await ws->async_write(asio::buffer(frame), kAsTuple);
    (void)n;
    if (wec) co_return "send connect: " + describe(wec);
  }

  // Hello.
  std::optional<Json> hello_payload;
  for (;;) {
    tcp_layer().expires_at(deadline);
    auto rec = co_await read();
    if (rec == beast::error::timeout) co_return std::string("connect handshake timeout");
    if (is_stream_end(rec)) co_return std::string("stream ended during handshake");
    if (rec) co_return "ws read error: " + describe(rec);
    if (!ws->got_text()) continue;
    auto f = parse_incoming_frame(text());
    if (!f) co_return "parse handshake frame: " + f.error();
    if (f->type != "res" || f->id != connect_id) continue;
    if (f->ok.value_or(false)) {
      hello_payload = std::move(f->payload);
      break;
    }
    std::string why = "connect rejected";
    if (f->error && f->error->is_object()) {
      auto m = f->error->find("message");
      if (m != f->error->end() && m->is_string()) why = m->get<std::string>();
    }
    co_return "gateway rejected connect: " + why;
  }
  tcp_layer().expires_never();

  ws_log("[ws] hello-ok payload: " + hello_log_text(hello_payload ? loggable_text(*hello_payload, compact(*hello_payload), token) : "null"));
  emit_value(s(), "tolva:hello-ok", hello_payload ? OrderedJson(*hello_payload) : OrderedJson(nullptr));

  // Publish. The sender goes in before the flag turns true, so whoever sees "connected"
  // can send at once.
  ws_trace("[ws] connected \u2014 hello-ok received");
  auto queue = std::make_shared<FrameQueue>(ex, o.queue_capacity);
  {
    std::lock_guard lk(s().outgoing_mu);
    s().outgoing = queue;
  }
  {
    std::unique_lock lk(s().connected_mu);
    s().connected = true;
  }
  emit_null(s(), "tolva:ws-connected");

  auto writer_done = std::make_shared<Channel<int>>(ex, 1);
  asio::co_spawn(ex, writer_task(ws, queue),
                 [writer_done](std::exception_ptr) { writer_done->try_send(boost::system::error_code{}, 0); });

  // Read loop: every way it ends is a normal end. A gateway that keeps the connection but
  // stops answering (not even the keep-alive pings) ends it at the idle limit. The watch
  // is our own rather than the stream's, which sets its timer again for every frame read.
  auto alive = std::make_shared<Liveness>(ex);
  ws->control_callback([alive](websocket::frame_type, beast::string_view) { ++alive->frames; });
  auto keeper_done = std::make_shared<Channel<int>>(ex, 1);
  asio::co_spawn(ex, keep_alive(ws, alive, o.idle_timeout),
                 [keeper_done](std::exception_ptr) { keeper_done->try_send(boost::system::error_code{}, 0); });
  {
    // Whatever way the session ends, what it held back still goes out.
    struct Flush {
      Session* session;
      ~Flush() { session->end_burst(); }
    } flush_at_end{this};
    // A burst ends when the next read has to wait for the network: the read layer calls
    // this when it goes to the socket (once per 64 KB block, not once per frame).
    ws->next_layer().on_refill([st = state](beast::tcp_stream& below) {
      beast::error_code ec;
      if (below.socket().available(ec) > 0 && !ec) return;
      end_burst_of(*st);
    });
    for (;;) {
      auto rec = co_await read();
      if (rec) break;
      ++alive->frames;
      if (ws->got_text()) on_message(text());
    }
  }
  alive->over = true;
  alive->timer.cancel();

  queue->close();
  beast::error_code ignored;
  tcp_layer().socket().close(ignored);
  (void)co_await writer_done->async_receive(kAsTuple);
  (void)co_await keeper_done->async_receive(kAsTuple);
  co_return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Loop

void withdraw_session(WsClientState& s) {
  {
    std::unique_lock lk(s.connected_mu);
    s.connected = false;
  }
  {
    std::lock_guard lk(s.outgoing_mu);
    s.outgoing.reset();
  }
  emit_null(s, "tolva:ws-disconnected");

  std::unordered_map<std::string, std::unique_ptr<Responder>> waiting;
  {
    std::lock_guard lk(s.pending_mu);
    waiting.swap(s.pending);
  }
  for (auto& [id, r] : waiting) {
    WsOutcome out;
    out.error = "WebSocket disconnected";
    out.kind = ErrorKind::Disconnected;
    r->deliver(std::move(out));
  }
}

std::string seconds_text(std::chrono::milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + "s";
}

Task<void> connect_loop(std::shared_ptr<WsClientState> sp) {
  WsClientState& s = *sp;
  const WsClientOptions& o = s.options;
  ReconnectBackoff backoff(o.initial_backoff, o.max_backoff, o.backoff_after_start);

  while (!s.stopping) {
    auto token = o.token_source ? o.token_source() : read_gateway_token();
    if (token) remember_secret(*token);
    if (!token || token->empty()) {
      ws_log("[ws] no gateway token found, retrying in " + seconds_text(o.no_token_wait) + "...");
      bool signalled = co_await s.reconnect.wait_for(o.no_token_wait);
      if (s.stopping) break;
      if (signalled) ws_log("[ws] reconnect triggered");
      continue;
    }

    ws_log("[ws] connecting to gateway...");
    emit_null(s, "tolva:ws-connecting");
    Session session(sp, *token);
    auto end = co_await session.run();
    {
      std::lock_guard lk(s.abort_mu);
      s.abort_session = nullptr;
    }
    session.ws.reset();
    if (!end) {
      ws_log("[ws] connection closed normally");
      backoff.normal_end();
    } else {
      ws_log("[ws] connection error: " + *end);
    }
    withdraw_session(s);
    if (s.stopping) break;

    bool signalled = co_await s.reconnect.wait_for(backoff.current());
    if (s.stopping) break;
    if (signalled) {
      ws_log("[ws] reconnect triggered, resetting backoff");
      backoff.gateway_started();
    } else {
      backoff.waited_out();
    }
  }

  std::lock_guard lk(s.done_mu);
  s.loop_finished = true;
  s.done_cv.notify_all();
}

}  // namespace

// ---------------------------------------------------------------------------------------

// The loop, its sessions and their writers run on one thread of their own: a WebSocket
// stream allows one read and one write at a time, from one thread at a time, and a read
// that completes continues on the thread it completed on instead of being handed to
// another worker after every frame.
struct SessionRunner {
  asio::io_context io{1};
  continuing::Queue queue;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
};

void start_connect_loop(std::shared_ptr<WsClientState> state) {
  auto runner = std::make_shared<SessionRunner>();
  state->runner = runner;
  // The state owns the runner; stop_connect_loop ends the thread before the state can go.
  runner->thread = std::thread([r = runner.get()] { r->io.run(); });
  // Work the session gives itself while it runs (a read served from data already buffered
  // completes as posted work) continues in the same turn, without a reactor call per frame.
  asio::co_spawn(ContinuingExecutor(runner->queue, runner->io.get_executor()), connect_loop(std::move(state)), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "connect loop failed: %s\n", ex.what());
    }
  });
}

void stop_connect_loop(const std::shared_ptr<WsClientState>& state) {
  if (!state || !state->loop_started) return;
  auto& s = *state;
  s.stopping = true;
  {
    std::lock_guard lk(s.app_mu);
    if (s.events && s.started_listener) s.events->unlisten(*s.started_listener);
    s.started_listener.reset();
    s.events = nullptr;
  }
  s.reconnect.notify_one();
  {
    std::lock_guard lk(s.abort_mu);
    if (s.abort_session) s.abort_session();
  }
  bool finished;
  {
    std::unique_lock lk(s.done_mu);
    finished = s.done_cv.wait_for(lk, std::chrono::seconds(15), [&] { return s.loop_finished; });
  }
  if (auto r = s.runner) {
    // Once the loop has finished nothing is left on the thread and its run returns.
    r->work.reset();
    if (!finished) r->io.stop();
    if (r->thread.joinable()) {
      if (r->thread.get_id() == std::this_thread::get_id() || !finished) {
        // A loop that would not end keeps its thread and context: they are left to the
        // process rather than freed under it.
        r->thread.detach();
        new std::shared_ptr<SessionRunner>(r);
      } else {
        r->thread.join();
      }
    }
  }
}

Json connect_request(std::string_view connect_id, std::string_view instance_id, std::string_view token,
                     std::string_view client_version) {
  Json client = Json::object();
  client["displayName"] = "Tolva Desktop";
  client["id"] = "openclaw-control-ui";
  client["instanceId"] = instance_id;
  client["mode"] = "webchat";
  client["platform"] = "linux";
  client["version"] = client_version;

  Json params = Json::object();
  params["auth"] = Json{{"token", token}};
  params["caps"] = Json::array({"tool-events"});
  params["client"] = std::move(client);
  params["maxProtocol"] = 3;
  params["minProtocol"] = 3;
  params["role"] = "operator";
  params["scopes"] = Json::array({"operator.admin", "operator.read", "operator.write", "operator.approvals"});

  Json req = Json::object();
  req["id"] = connect_id;
  req["method"] = "connect";
  req["params"] = std::move(params);
  req["type"] = "req";
  return req;
}

bool is_silent_gateway_event(std::string_view event) {
  return event == "tick" || event == "health" || event == "heartbeat" || event == "presence";
}

std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, const Json& payload) {
  if (is_silent_gateway_event(event)) return std::nullopt;
  return forward_gateway_event(event, OrderedJson(payload));
}

std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, OrderedJson payload) {
  if (is_silent_gateway_event(event)) return std::nullopt;
  struct Direct {
    const char* gateway;
    const char* page;
  };
  static constexpr Direct kDirect[] = {
      {"agent", "tolva:agent-event"},
      {"chat", "tolva:chat-event"},
      {"cron", "tolva:cron-event"},
      {"session.message", "tolva:session-message"},
      {"sessions.changed", "tolva:sessions-changed"},
  };
  for (const auto& d : kDirect) {
    if (event == d.gateway) return ForwardedEvent{d.page, std::move(payload), false};
  }
  struct Approval {
    const char* gateway;
    const char* page;
    const char* kind;
  };
  static constexpr Approval kApprovals[] = {
      {"exec.approval.requested", "tolva:approval-requested", "exec"},
      {"plugin.approval.requested", "tolva:approval-requested", "plugin"},
      {"exec.approval.resolved", "tolva:approval-resolved", "exec"},
      {"plugin.approval.resolved", "tolva:approval-resolved", "plugin"},
  };
  for (const auto& a : kApprovals) {
    if (event == a.gateway) {
      OrderedJson rec = OrderedJson::object();
      rec["kind"] = a.kind;
      rec["payload"] = std::move(payload);
      return ForwardedEvent{a.page, std::move(rec), true};
    }
  }
  OrderedJson env = OrderedJson::object();
  env["event"] = event;
  env["payload"] = std::move(payload);
  return ForwardedEvent{"tolva:gateway-event", std::move(env), true};
}

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at `i` in `text`, letters compared without case.
bool folded_at(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (fold_ascii(text[i + k]) != word[k]) return false;
  return true;
}

}  // namespace

// Every member name of every event passes here: no copy, each word tried only where its
// first letter is.
bool is_secret_name(std::string_view key) {
  if ((key.size() == 4 || key.size() == 13) && folded_at(key, 0, key.size() == 4 ? "auth" : "authorization"))
    return true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    switch (fold_ascii(key[i])) {
      case 't':
        if (folded_at(key, i, "token")) return true;
        break;
      case 's':
        if (folded_at(key, i, "secret")) return true;
        break;
      case 'p':
        if (folded_at(key, i, "password")) return true;
        break;
      case 'a':
        if (folded_at(key, i, "apikey") || folded_at(key, i, "api_key")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

Json redact_secrets(const Json& v, std::string_view token) {
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A token can be a key as well as a value.
      std::string key = it.key();
      if (!token.empty()) key = redact_secrets(Json(key), token).get<std::string>();
      out[key] = is_secret_name(it.key()) ? Json("[redacted]") : redact_secrets(it.value(), token);
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(redact_secrets(e, token));
    return out;
  }
  if (v.is_string() && !token.empty()) {
    std::string s = v.get<std::string>();
    std::size_t pos = 0;
    while ((pos = s.find(token, pos)) != std::string::npos) {
      s.replace(pos, token.size(), "[redacted]");
      pos += 10;
    }
    return s;
  }
  return v;
}

std::string hello_log_text(const std::string& compact_payload) {
  if (compact_payload.size() <= 1000) return compact_payload;
  return std::string(utf8_prefix(compact_payload, 1000)) + "...";
}

void append_event_trace_preview(std::string& out, std::string_view t) {
  if (t.size() <= 500) {
    out += t;
    return;
  }
  // 200 characters, not bytes: walk the lead bytes.
  std::size_t i = 0;
  int chars = 0;
  while (i < t.size() && chars < 200) {
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  out += t.substr(0, i);
  out += "...";
}

}  // namespace tolva
