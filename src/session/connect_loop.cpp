#include "session/connect_loop.hpp"

#include "core/event_table.hpp"
#include <cstdio>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>

#include "core/diagnostics.hpp"
#include "core/continuing_executor.hpp"
#include "core/secrets.hpp"
#include "local/openclaw_config.hpp"
#include "session/gateway_session.hpp"
#include "session/ws_log.hpp"

namespace tolva {

namespace {

void withdraw_session(WsClientState& s) {
  {
    std::unique_lock lk(s.connected_mu);
    s.connected = false;
  }
  {
    std::lock_guard lk(s.outgoing_mu);
    s.outgoing.reset();
  }
  emit_null(s, kEventWsDisconnected);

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
    std::optional<std::string> token;
    // A document that cannot be read is no missing token: the log says what is wrong with it.
    std::string why = "no gateway token found";
    if (o.token_source) {
      token = o.token_source();
    } else if (auto read = read_gateway_token_checked()) {
      token = std::move(*read);
    } else {
      why = "cannot read the gateway token: " + read.error();
    }
    if (token) remember_secret(*token);
    if (!token || token->empty()) {
      ws_log("[ws] " + why + ", retrying in " + seconds_text(o.no_token_wait) + "...");
      bool signalled = co_await s.reconnect.wait_for(o.no_token_wait);
      if (s.stopping) break;
      if (signalled) ws_log("[ws] reconnect triggered");
      continue;
    }

    ws_log("[ws] connecting to gateway...");
    emit_null(s, kEventWsConnecting);
    auto end = co_await run_gateway_session(sp, *token);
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
  asio::co_spawn(ContinuingExecutor(runner->queue, runner->io.get_executor()), connect_loop(std::move(state)),
                 [](std::exception_ptr e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     write_stderr_line(std::string("connect loop failed: ") + ex.what());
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

}  // namespace tolva
