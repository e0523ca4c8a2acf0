#include "session/gateway_session.hpp"

#include "core/event_table.hpp"
#include <chrono>
#include <cstdint>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "gateway/port_owner.hpp"
#include "session/connect_request.hpp"
#include "session/event_frame.hpp"
#include "session/event_routing.hpp"
#include "session/log_redaction.hpp"
#include "session/read_ahead_stream.hpp"
#include "session/ws_log.hpp"

namespace tolva {

void emit_null(WsClientState& s, std::string_view name) {
  std::lock_guard lk(s.app_mu);
  if (s.events) (void)s.events->emit(name);
}

void emit_value(WsClientState& s, std::string_view name, OrderedJson payload) {
  std::lock_guard lk(s.app_mu);
  if (s.events) (void)s.events->emit(name, payload);
}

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
  void fail_unreadable_response(std::string_view raw, const std::string& why);
  template <class Frame>
  void on_frame(Frame& f);
  Task<std::optional<std::string>> run();

  // The phases of run(), in order. Each that can fail gives why, or nothing to go on.
  void let_shutdown_abort(const asio::any_io_executor& ex);
  Task<std::optional<std::string>> open();
  Task<std::optional<std::string>> await_challenge();
  Task<std::optional<std::string>> send_connect();
  Task<std::optional<std::string>> await_hello();
  std::shared_ptr<FrameQueue> publish(const asio::any_io_executor& ex);
  Task<void> serve(const asio::any_io_executor& ex, std::shared_ptr<FrameQueue> queue);

  // The handshake's: the connect request's ids, when it must be done, and the hello's
  // payload once it came.
  std::string connect_id;
  std::string instance_id;
  std::chrono::steady_clock::time_point deadline;
  std::optional<Json> hello_payload;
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
    fail_unreadable_response(raw, parsed.error());
    return;
  }
  on_frame(*parsed);
}

// A response that cannot be read still says which request it answers: that request fails
// now rather than waiting out its time-out for an answer that already came.
void Session::fail_unreadable_response(std::string_view raw, const std::string& why) {
  Json head = readable_top_level_members(raw);
  auto type = head.find("type");
  auto id = head.find("id");
  if (type == head.end() || *type != "res" || id == head.end() || !id->is_string()) return;
  std::unique_ptr<Responder> waiting;
  {
    std::lock_guard lk(s().pending_mu);
    auto it = s().pending.find(id->get_ref<const std::string&>());
    if (it == s().pending.end()) return;
    waiting = std::move(it->second);
    s().pending.erase(it);
  }
  WsOutcome out;
  out.error = "unreadable response: " + why;
  waiting->deliver(std::move(out));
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
  auto ex = co_await asio::this_coro::executor;
  ws = std::make_shared<WsStream>(ex);
  let_shutdown_abort(ex);
  if (s().stopping) co_return std::string("stopped");

  if (auto why = co_await open()) co_return why;
  connect_id = new_request_id();
  instance_id = new_request_id();
  deadline = std::chrono::steady_clock::now() + s().options.handshake_timeout;
  if (auto why = co_await await_challenge()) co_return why;
  if (auto why = co_await send_connect()) co_return why;
  if (auto why = co_await await_hello()) co_return why;
  tcp_layer().expires_never();

  auto queue = publish(ex);
  co_await serve(ex, std::move(queue));
  co_return std::nullopt;
}

// Lets a shutdown end this session from another thread, on the session's thread.
void Session::let_shutdown_abort(const asio::any_io_executor& ex) {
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

// Connect and upgrade, under one time limit.
Task<std::optional<std::string>> Session::open() {
  const WsClientOptions& o = s().options;
  const std::string host = "localhost:" + std::to_string(o.port);
  const std::string origin = "http://" + host;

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
  if (!ours)
    co_return "connect failed: the listener on " + o.dial_address + ":" + std::to_string(o.port) +
        " does not belong to the current user";

  ws->set_option(websocket::stream_base::decorator(
      [host, origin](websocket::request_type& req) { order_upgrade_headers(req, host, origin); }));
  ws->read_message_max(kMaxMessageBytes);
  {
    auto [hec] = co_await ws->async_handshake(host, "/", kAsTuple);
    if (hec) co_return "connect failed: " + describe(hec);
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> Session::await_challenge() {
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
  co_return std::nullopt;
}

Task<std::optional<std::string>> Session::send_connect() {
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
  co_return std::nullopt;
}

Task<std::optional<std::string>> Session::await_hello() {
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
      co_return std::nullopt;
    }
    std::string why = "connect rejected";
    if (f->error && f->error->is_object()) {
      auto m = f->error->find("message");
      if (m != f->error->end() && m->is_string()) why = m->get<std::string>();
    }
    co_return "gateway rejected connect: " + why;
  }
}

// The hello goes to the log and the pages, then the session is published. The sender goes
// in before the flag turns true, so whoever sees "connected" can send at once.
std::shared_ptr<FrameQueue> Session::publish(const asio::any_io_executor& ex) {
  ws_log("[ws] hello-ok payload: " +
         hello_log_text(hello_payload ? loggable_text(*hello_payload, compact(*hello_payload), token) : "null"));
  emit_value(s(), kEventHelloOk, hello_payload ? OrderedJson(*hello_payload) : OrderedJson(nullptr));
  ws_trace("[ws] connected \u2014 hello-ok received");
  auto queue = std::make_shared<FrameQueue>(ex, s().options.queue_capacity);
  {
    std::lock_guard lk(s().outgoing_mu);
    s().outgoing = queue;
  }
  {
    std::unique_lock lk(s().connected_mu);
    s().connected = true;
  }
  emit_null(s(), kEventWsConnected);
  return queue;
}

// Read loop: every way it ends is a normal end. A gateway that keeps the connection but
// stops answering (not even the keep-alive pings) ends it at the idle limit. The watch is
// our own rather than the stream's, which sets its timer again for every frame read.
Task<void> Session::serve(const asio::any_io_executor& ex, std::shared_ptr<FrameQueue> queue) {
  auto writer_done = std::make_shared<Channel<int>>(ex, 1);
  asio::co_spawn(ex, writer_task(ws, queue),
                 [writer_done](std::exception_ptr) { writer_done->try_send(boost::system::error_code{}, 0); });

  auto alive = std::make_shared<Liveness>(ex);
  ws->control_callback([alive](websocket::frame_type, beast::string_view) { ++alive->frames; });
  auto keeper_done = std::make_shared<Channel<int>>(ex, 1);
  asio::co_spawn(ex, keep_alive(ws, alive, s().options.idle_timeout),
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
}

}  // namespace

Task<std::optional<std::string>> run_gateway_session(std::shared_ptr<WsClientState> state, std::string token) {
  Session session(state, std::move(token));
  auto end = co_await session.run();
  {
    std::lock_guard lk(state->abort_mu);
    state->abort_session = nullptr;
  }
  session.ws.reset();
  co_return end;
}

}  // namespace tolva
