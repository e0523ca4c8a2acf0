// Diagnostic lines on standard error: every writer goes through one place, which takes out
// remembered secrets.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <string>

#include "core/async.hpp"
#include "core/diagnostics.hpp"
#include "core/secrets.hpp"
#include "stderr_pipe.hpp"

namespace tolva {
namespace {

using test::StderrPipe;

TEST(Diagnostics, LinesCarryNoRememberedSecret) {
  remember_secret("diag-secret-0123456789");
  StderrPipe err;
  write_stderr_line("warning: cannot open http://h/?t=diag-secret-0123456789: refused");
  EXPECT_EQ(err.line_with("cannot open"), "warning: cannot open http://h/?t=[redacted]: refused");

  // A task's exception text is any text at all, a peer's error with the token in it too.
  spawn([]() -> Task<void> {
    throw std::runtime_error("gateway said: bad token diag-secret-0123456789");
    co_return;
  }());
  EXPECT_EQ(err.line_with("task failed"), "task failed: gateway said: bad token [redacted]");
}

TEST(Diagnostics, HeldLinesGoOutFirstAndInOrder) {
  StderrPipe err;
  buffer_stderr_line("held one");
  buffer_stderr_line("held two");
  write_stderr_line("direct three");
  EXPECT_EQ(err.line_with("held"), "held one");
  EXPECT_EQ(err.line_with("held"), "held two");
  EXPECT_EQ(err.line_with("three"), "direct three");
  buffer_stderr_line("held four");
  flush_buffered_output();
  EXPECT_EQ(err.line_with("four"), "held four");
}

// The one way out, in a child of its own (the death test's): held lines are written and the
// code is the program's, while a scheduler thread is still using statics that static
// destruction would take from under it.
TEST(Diagnostics, EndProcessWritesWhatIsHeldAndLeavesTasksRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> busy{false};
        asio::post(scheduler(), [&busy] {
          busy.store(true);
          for (;;) (void)filter_outgoing("still at work");
        });
        while (!busy.load()) std::this_thread::yield();
        buffer_stderr_line("held until the end");
        end_process(7);
      },
      testing::ExitedWithCode(7), "held until the end");
}

// A program that leaves by returning from main or calling exit() while the scheduler runs
// is stopped with a line that says why, instead of crashing somewhere in static destruction.
TEST(Diagnostics, StaticDestructionUnderTheSchedulerIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        block_on([]() -> Task<void> { co_return; }());
        std::exit(0);
      },
      "static destruction with the scheduler running");
}

}  // namespace
}  // namespace tolva
