#include "core/async.hpp"

#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/diagnostics.hpp"
#include "core/heap.hpp"

namespace tolva {

namespace {

struct Scheduler {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;

  Scheduler() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] { io.run(); });
    }
  }
  // Every program ends through end_process(), which destroys no static. Getting here means
  // one returned from main or called exit() while tasks may still run, and the statics they
  // use are going: stop at once and say so, rather than crash somewhere later. The line is
  // written directly, since the diagnostics' own statics may be gone already.
  ~Scheduler() {
    static constexpr char kLine[] = "fatal: static destruction with the scheduler running; end through end_process()\n";
    if (::write(STDERR_FILENO, kLine, sizeof kLine - 1) < 0) {
    }
    std::abort();
  }
};

}  // namespace

asio::io_context& scheduler() {
  static Scheduler s;
  return s.io;
}

bool on_scheduler_thread() { return scheduler().get_executor().running_in_this_thread(); }

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(16);
  return pool;
}

void spawn(Task<void> task) {
  asio::co_spawn(scheduler(), std::move(task), [](std::exception_ptr e) {
    // What the task parsed and built is freed by now.
    release_freed_memory_soon();
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      write_stderr_line(std::string("task failed: ") + ex.what());
    } catch (...) {
      write_stderr_line("task failed");
    }
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

Task<bool> Notify::wait_for(std::chrono::steady_clock::duration d) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  auto r = co_await (wait() || t.async_wait(asio::use_awaitable));
  co_return r.index() == 0;
}

}  // namespace tolva
