#pragma once
// The background task that keeps one WebSocket session to the gateway for the life of the
// process: token, connect, challenge / connect / hello-ok, publish, read loop, withdraw,
// back-off. It never starts, stops or restarts the gateway itself.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "session/ws_client.hpp"

namespace tolva {

// Starts the loop for this state on a thread of its own; the caller makes sure it happens
// once.
void start_connect_loop(std::shared_ptr<WsClientState> state);
// Ends the loop and its session, and waits (briefly) until it has; no-op when not started.
void stop_connect_loop(const std::shared_ptr<WsClientState>& state);

// The pause between sessions. Doubling up to the cap after each pause that ran out; a
// normal end starts again from the initial value; a gateway start cuts the pause short
// and makes the next one short too.
class ReconnectBackoff {
 public:
  ReconnectBackoff(std::chrono::milliseconds initial, std::chrono::milliseconds cap,
                   std::chrono::milliseconds after_start)
      : initial_(initial), cap_(cap), after_start_(after_start), current_(initial) {}
  std::chrono::milliseconds current() const { return current_; }
  void normal_end() { current_ = initial_; }
  void waited_out() { current_ = std::min(current_ * 2, cap_); }
  void gateway_started() { current_ = after_start_; }

 private:
  std::chrono::milliseconds initial_, cap_, after_start_;
  std::chrono::milliseconds current_;
};

// The "connect" request as a generic (sorted) JSON value; `client_version` is the
// application's own.
Json connect_request(std::string_view connect_id, std::string_view instance_id, std::string_view token,
                     std::string_view client_version);

// The gateway event's page event: its name and payload, or nothing for the events that
// are dropped. `payload` is null when the frame had none.
struct ForwardedEvent {
  std::string name;
  OrderedJson payload;
  bool typed_record = false;  // approval and envelope rows: built as records
};
std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, const Json& payload);
// The same with the payload handed over: it moves into the page event without a copy.
std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, OrderedJson payload);
// Dropped without a trace.
bool is_silent_gateway_event(std::string_view event);

// Member values that carry credentials replaced, so a log line can show the rest: members
// named "auth" or "authorization", and any whose name mentions a token, secret, password
// or API key; also any literal occurrence of `token` in the remaining texts.
Json redact_secrets(const Json& v, std::string_view token = {});
// A member name whose value redact_secrets takes out.
bool is_secret_name(std::string_view key);
// Payload text for the hello-ok log line: at most 1000 bytes, cut on a character
// boundary, then "...".
std::string hello_log_text(const std::string& compact_payload);
// Adds the payload text of an event trace to `out`: over 500 bytes, the first 200
// characters then "...".
void append_event_trace_preview(std::string& out, std::string_view compact_payload);

}  // namespace tolva
