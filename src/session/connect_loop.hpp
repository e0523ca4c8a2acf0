#pragma once
// The background task that keeps one WebSocket session to the gateway for the life of the
// process: token, connect, challenge / connect / hello-ok, publish, read loop, withdraw,
// back-off. It never starts, stops or restarts the gateway itself. One session's own
// course is gateway_session.hpp's.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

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

}  // namespace tolva
