// The run time's small pieces: the blocking helper, the one-permit lock, the stored-permit
// notification and the bounded channel.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

TEST(Async, RunBlockingResumesOnTheSchedulerWithTheValue) {
  auto result = block_on([]() -> Task<std::pair<int, bool>> {
    auto caller = std::this_thread::get_id();
    std::thread::id worker;
    auto job = [&] {
      worker = std::this_thread::get_id();
      return 42;
    };
    int v = co_await run_blocking(std::move(job));
    co_return std::pair{v, worker != caller};
  }());
  EXPECT_EQ(result.first, 42);
  EXPECT_TRUE(result.second);
}

TEST(Async, BlockingWorkDoesNotStarveTheScheduler) {
  // More blocking waits than scheduler threads; a timer on the scheduler still fires.
  // Coroutine lambdas take what they use as parameters: captures would live in the closure,
  // which is gone once spawn() returns.
  // The waits hold until the timer has fired: were they on the scheduler's threads, the
  // timer could only fire once the gate gave up on it.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    bool gave_up = false;
  } gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 12; ++i) {
    spawn([](Gate* g, std::atomic<int>* d) -> Task<void> {
      auto hold = [g] {
        std::unique_lock lk(g->mu);
        if (!g->cv.wait_for(lk, 60s, [g] { return g->open; })) g->gave_up = true;
      };
      co_await run_blocking(std::move(hold));
      ++*d;
    }(&gate, &done));
  }
  block_on(sleep_for(10ms));
  {
    std::lock_guard lk(gate.mu);
    EXPECT_FALSE(gate.gave_up) << "the timer fired only once the blocking waits had ended";
    gate.open = true;
  }
  gate.cv.notify_all();
  while (done < 12) std::this_thread::sleep_for(10ms);
}

TEST(Async, TryLockRefusesASecondHolderAndReturnsThePermit) {
  TryLock lock;
  {
    auto a = lock.try_acquire();
    EXPECT_TRUE(a);
    auto b = lock.try_acquire();
    EXPECT_FALSE(b);
    EXPECT_TRUE(lock.held());
  }
  EXPECT_FALSE(lock.held());
  auto c = lock.try_acquire();
  EXPECT_TRUE(c);
  auto moved = std::move(c);
  EXPECT_TRUE(lock.held());
  moved.release();
  EXPECT_FALSE(lock.held());
}

TEST(Async, NotifyStoresOnePermit) {
  Notify n;
  n.notify_one();
  n.notify_one();  // permits do not add up
  EXPECT_TRUE(block_on(n.wait_for(50ms)));
  EXPECT_FALSE(block_on(n.wait_for(50ms)));

  // A waiter is woken by a later notify.
  std::atomic<bool> woke{false};
  spawn([](Notify* n, std::atomic<bool>* woke) -> Task<void> {
    co_await n->wait();
    *woke = true;
    woke->notify_all();
  }(&n, &woke));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(woke);
  n.notify_one();
  woke.wait(false);
  EXPECT_TRUE(woke);
}

TEST(Async, BoundedChannelMakesSendersWait) {
  Channel<int> ch(scheduler().get_executor(), 2);
  std::atomic<int> sent{0};
  spawn([](Channel<int>* ch, std::atomic<int>* sent) -> Task<void> {
    for (int i = 0; i < 5; ++i) {
      co_await ch->async_send(boost::system::error_code{}, i, asio::use_awaitable);
      ++*sent;
      sent->notify_all();
    }
  }(&ch, &sent));
  // Two go into the buffer as soon as the sender runs, however late that is on a busy machine.
  for (int seen = sent.load(); seen < 2; seen = sent.load()) sent.wait(seen);
  // The third waits: given the time to be sent, it still is not.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sent.load(), 2);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(block_on(ch.async_receive(asio::use_awaitable)));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A forgotten task that throws leaves one line on stderr with what it threw, and the
// scheduler goes on running what comes after it.
TEST(Async, ATaskThatThrowsDoesNotEndTheProcess) {
  ::testing::internal::CaptureStderr();
  spawn([]() -> Task<void> {
    throw std::runtime_error("expected in this test");
    co_return;
  }());
  spawn([]() -> Task<void> {
    throw 7;
    co_return;
  }());
  block_on(sleep_for(100ms));
  const int after = block_on([]() -> Task<int> { co_return 42; }());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("task failed: expected in this test\n"), std::string::npos) << err;
  EXPECT_NE(err.find("task failed\n"), std::string::npos) << err;
  EXPECT_EQ(after, 42);
}

}  // namespace
}  // namespace tolva
