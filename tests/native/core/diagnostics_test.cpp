// Diagnostic lines on standard error: every writer goes through one place, which takes out
// remembered secrets.

#include <gtest/gtest.h>

#include <stdexcept>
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

}  // namespace
}  // namespace tolva
