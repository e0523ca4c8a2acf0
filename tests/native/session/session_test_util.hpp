#pragma once
// What the session tests share: a headless application that records every page event
// with its arrival time, a client aimed at a fake gateway with short waits, and the
// WebSocket log read back from a private log folder.

#include "driver_hooks.hpp"
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_gateway.hpp"
#include "gateway_layout.hpp"
#include "session/connect_loop.hpp"
#include "session/ws_client.hpp"
#include "session/ws_log.hpp"
#include "headless_shell.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct RecordedEvent {
  std::string name;
  Json payload;
  Clock::time_point at;
};

class EventApp {
 public:
  EventApp() : shell_(driver_windows()) {
    shell_.set_page_event_sink([this](const std::string& name, const OrderedJson& payload) {
      std::lock_guard lk(mu_);
      // Kept as dumped and re-read text, so key order is checked where it matters.
      events_.push_back({name, Json::parse(payload.dump()), Clock::now()});
      raw_.push_back(name + " " + payload.dump());
      cv_.notify_all();
    });
  }
  HeadlessShell& shell() { return shell_; }

  std::vector<RecordedEvent> events(const std::string& name = "") {
    std::lock_guard lk(mu_);
    std::vector<RecordedEvent> out;
    for (auto& e : events_)
      if (name.empty() || e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> names() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& e : events_) out.push_back(e.name);
    return out;
  }
  // "name payload-as-sent" lines, for checks on member order.
  std::vector<std::string> raw() {
    std::lock_guard lk(mu_);
    return raw_;
  }
  // Waits until `name` has been seen `count` times; that event, or nothing.
  std::optional<RecordedEvent> wait(const std::string& name, std::size_t count = 1,
                                    std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lk(mu_);
    std::optional<RecordedEvent> found;
    cv_.wait_for(lk, timeout, [&] {
      std::size_t n = 0;
      for (auto& e : events_) {
        if (e.name == name && ++n == count) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
    raw_.clear();
  }

 private:
  HeadlessShell shell_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> raw_;
};

// HOME and the log folder in a private place for the test.
class SessionEnv {
 public:
  SessionEnv() {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_state_ = old;
    ::setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
  }
  ~SessionEnv() {
    if (old_state_)
      ::setenv("XDG_STATE_HOME", old_state_->c_str(), 1);
    else
      ::unsetenv("XDG_STATE_HOME");
  }
  const std::filesystem::path& home() const { return home_.path(); }

  // The WebSocket log's messages (the time stamp checked and taken off).
  std::vector<std::string> log_messages() const {
    std::vector<std::string> out;
    std::ifstream in(ws_log_path());
    std::string line;
    while (std::getline(in, line)) {
      bool stamped = line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ';
      out.push_back(stamped ? line.substr(9) : "UNSTAMPED: " + line);
    }
    return out;
  }
  bool wait_log(const std::string& message, std::chrono::milliseconds timeout = 10s) const {
    auto until = Clock::now() + timeout;
    for (;;) {
      for (auto& m : log_messages())
        if (m == message) return true;
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  std::string log_text() const { return read_bytes(ws_log_path()); }

 private:
  TempHome home_;
  std::optional<std::string> old_state_;
};

inline constexpr const char* kToken = "test-gateway-token-5f2c";

// Options for a client of a fake on `port`: the product's rules with waits cut down.
inline WsClientOptions fast_options(int port) {
  WsClientOptions o;
  o.port = static_cast<std::uint16_t>(port);
  o.request_timeout = 2s;
  o.handshake_timeout = 1500ms;
  o.upgrade_timeout = 1500ms;
  o.no_token_wait = 5s;
  o.initial_backoff = 100ms;
  o.max_backoff = 800ms;
  o.backoff_after_start = 200ms;
  o.token_source = [] { return std::optional<std::string>(kToken); };
  return o;
}

// A script whose token check matches fast_options.
inline Json script(Json extra = Json::object()) {
  Json s = Json{{"token", kToken}};
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  return s;
}

// For futures of results, which have no default value.
template <class T>
Task<std::optional<T>> as_optional(Task<T> t) {
  co_return co_await std::move(t);
}

}  // namespace tolva::test
