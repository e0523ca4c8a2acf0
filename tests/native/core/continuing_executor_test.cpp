#include "core/continuing_executor.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace tolva {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Loop {
  asio::io_context io{1};
  continuing::Queue queue;
  asio::any_io_executor ex{ContinuingExecutor(queue, io.get_executor())};
};

// A job that posts the next one, `left` times, recording each.
void chain(const asio::any_io_executor& ex, int left, std::vector<int>& seen) {
  seen.push_back(left);
  if (left > 0) asio::post(ex, [&ex, left, &seen] { chain(ex, left - 1, seen); });
}

TEST(ContinuingExecutor, PostedWorkContinuesInTheTurnAndKeepsItsOrder) {
  Loop l;
  std::vector<int> seen;
  asio::post(l.ex, [&] { chain(l.ex, 1999, seen); });
  // The io_context runs a handful of turns for 2,000 jobs: one per share of the queue.
  const std::size_t handlers = l.io.run();
  ASSERT_EQ(seen.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], 1999 - i);
  EXPECT_LE(handlers, 2000 / continuing::Queue::kJobsPerTurn + 2);

  // The same chain on the plain executor costs a handler per job.
  asio::io_context plain{1};
  std::vector<int> again;
  asio::any_io_executor pex = plain.get_executor();
  asio::post(pex, [&] { chain(pex, 1999, again); });
  EXPECT_EQ(plain.run(), 2000u);

  // Jobs given from outside, each giving one more: first come, first served.
  Loop m;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i)
    asio::post(m.ex, [&m, &order, i] {
      order.push_back(i);
      asio::post(m.ex, [&order, i] { order.push_back(10 + i); });
    });
  m.io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10, 11, 12}));
}

TEST(ContinuingExecutor, ALongChainLetsTimersAndOtherThreadsIn) {
  Loop l;
  std::atomic<bool> stop{false};
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  std::size_t jobs = 0;
  std::size_t at_timer = 0;
  bool timer_fired = false;
  asio::steady_timer timer(l.ex);
  timer.expires_after(0ms);
  timer.async_wait([&](boost::system::error_code) {
    timer_fired = true;
    at_timer = jobs;
  });
  // A chain that would run for ever, ended only by a job from another thread.
  std::function<void()> step = [&] {
    ++jobs;
    if (!stop && std::chrono::steady_clock::now() < give_up) asio::post(l.ex, step);
  };
  asio::post(l.ex, step);
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    asio::post(l.ex, [&] { stop = true; });
  });
  l.io.run();
  other.join();
  EXPECT_TRUE(stop) << "the other thread's job did not get in";
  EXPECT_LT(std::chrono::steady_clock::now(), give_up);
  ASSERT_TRUE(timer_fired);
  EXPECT_LE(at_timer, 2 * continuing::Queue::kJobsPerTurn) << "the timer waited behind the chain";
}

TEST(ContinuingExecutor, AJobThatThrowsLeavesTheRestQueued) {
  Loop l;
  std::vector<int> ran;
  asio::post(l.ex, [&] {
    ran.push_back(1);
    asio::post(l.ex, [&] { ran.push_back(3); });
    throw std::runtime_error("job failed");
  });
  EXPECT_THROW(l.io.run(), std::runtime_error);
  l.io.restart();
  l.io.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // And the executor still works afterwards.
  asio::post(l.ex, [&] { ran.push_back(4); });
  l.io.restart();
  l.io.run();
  EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
}

TEST(ContinuingExecutor, CoroutinesAndTimersRunOnIt) {
  Loop l;
  int woke = 0;
  asio::co_spawn(
      l.ex,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer t(co_await asio::this_coro::executor);
        for (int i = 0; i < 3; ++i) {
          t.expires_after(1ms);
          co_await t.async_wait(asio::use_awaitable);
          ++woke;
        }
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  l.io.run();
  EXPECT_EQ(woke, 3);
}

}  // namespace
}  // namespace tolva
