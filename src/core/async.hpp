#pragma once
// The asynchronous run time: one task scheduler (an io_context run by a pool of worker
// threads) for every coroutine, and a separate blocking pool for work that would hold a
// worker thread (port probes, file scans, curl transfers, blocking child waits).
//
// The coroutine rule of this code base. GCC 12 (Debian 12's compiler) mishandles two kinds
// of argument written inside a co_await expression: a braced temporary
// (`co_await http_request(HttpRequest{...})`) and a lambda with captures
// (`co_await run_blocking([s] { ... })`). It moves them into the coroutine frame member by
// member, bypassing their move constructors, which corrupts short strings among their
// fields; some braced argument lists do not compile at all. It likewise mishandles a
// capturing lambda that is itself a coroutine. So:
//   - build such an argument as a named local and pass it with std::move:
//       auto job = [home = *home, limit] { return scan(home, limit); };
//       auto r = co_await run_blocking(std::move(job));
//   - write a coroutine as a named function, never as a capturing lambda;
//   - or make the caller a plain function that returns the callee's Task.
// Code that follows the rule points here with "(the coroutine rule, core/async.hpp)".

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

namespace tolva {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;

// The process-wide scheduler, created on first use and running until exit.
asio::io_context& scheduler();
// The process-wide blocking pool, created on first use.
asio::thread_pool& blocking_pool();
// True on one of the scheduler's threads, where nothing may wait for long.
bool on_scheduler_thread();

// Starts a coroutine on the scheduler and forgets it. An exception that escapes the
// coroutine is written to standard error; it never ends the process.
void spawn(Task<void> task);

// Runs `fn` on the blocking pool and resumes the caller with its result on the scheduler.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto ex = co_await asio::this_coro::executor;
  // The jobs are named (the coroutine rule, above).
  if constexpr (std::is_void_v<R>) {
    auto job = [fn = std::move(fn)]() mutable -> Task<void> {
      fn();
      co_return;
    };
    co_await asio::co_spawn(blocking_pool(), std::move(job), asio::bind_executor(ex, asio::use_awaitable));
  } else {
    // Through optional: co_spawn wants a default-constructible result and Result<T> is not.
    auto job = [fn = std::move(fn)]() mutable -> Task<std::optional<R>> { co_return std::optional<R>(fn()); };
    auto out = co_await asio::co_spawn(blocking_pool(), std::move(job), asio::bind_executor(ex, asio::use_awaitable));
    co_return std::move(*out);
  }
}

// Waits on the calling coroutine's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs a coroutine on the scheduler and blocks the calling (non-scheduler) thread until
// it has finished; for tests, the driver and start-up code outside the scheduler.
template <class T>
T block_on(Task<T> task) {
  if constexpr (std::is_default_constructible_v<T>) {
    return asio::co_spawn(scheduler(), std::move(task), asio::use_future).get();
  } else {
    // co_spawn needs a default value for the exception path; Result<T> has none.
    auto wrap = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
    return *asio::co_spawn(scheduler(), wrap(std::move(task)), asio::use_future).get();
  }
}
inline void block_on(Task<void> task) { asio::co_spawn(scheduler(), std::move(task), asio::use_future).get(); }

// A bounded first-in first-out queue between coroutines; senders wait when it is full.
template <class T>
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

// One permit taken by try-acquire: the gateway operations use it so that a second
// operation is refused at once instead of waiting.
class TryLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(TryLock* l) : lock_(l) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      release();
      lock_ = std::exchange(o.lock_, nullptr);
      return *this;
    }
    ~Guard() { release(); }
    explicit operator bool() const { return lock_ != nullptr; }
    void release() {
      if (lock_) lock_->held_.store(false);
      lock_ = nullptr;
    }

   private:
    TryLock* lock_ = nullptr;
  };

  // An empty guard when the permit is taken.
  Guard try_acquire() {
    bool expected = false;
    if (held_.compare_exchange_strong(expected, true)) return Guard(this);
    return Guard();
  }
  bool held() const { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
};

// A notification that stores one permit: notify_one() wakes one waiter, or, when nobody
// waits, leaves a permit that the next wait() takes at once. Permits do not add up.
class Notify {
 public:
  explicit Notify(asio::any_io_executor ex) : ch_(ex, 1) {}
  Notify() : Notify(scheduler().get_executor()) {}
  void notify_one() { ch_.try_send(boost::system::error_code{}, 0); }
  Task<void> wait() { (void)co_await ch_.async_receive(asio::use_awaitable); }
  // Waits at most `d`; true when a permit was taken.
  Task<bool> wait_for(std::chrono::steady_clock::duration d);

 private:
  Channel<int> ch_;
};

}  // namespace tolva
