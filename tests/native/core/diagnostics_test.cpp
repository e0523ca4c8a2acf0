// Diagnostic lines on standard error: every writer goes through one place, which takes out
// remembered secrets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "core/async.hpp"
#include "core/diagnostics.hpp"
#include "core/secrets.hpp"

namespace tolva {
namespace {

// Standard error through a pipe for the test's span, so a test can wait for a line that
// another thread writes.
class StderrPipe {
 public:
  StderrPipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_end_ = fds[0];
    saved_ = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
  }
  ~StderrPipe() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(read_end_);
  }
  // Reads until a whole line containing `needle` has arrived and returns that line.
  std::string line_with(const std::string& needle) {
    for (;;) {
      for (std::size_t nl; (nl = text_.find('\n')) != std::string::npos;) {
        std::string line = text_.substr(0, nl);
        text_.erase(0, nl + 1);
        if (line.find(needle) != std::string::npos) return line;
      }
      char buf[4096];
      ssize_t n = ::read(read_end_, buf, sizeof buf);
      if (n <= 0) return "(standard error ended before the line)";
      text_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::string text_;
};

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
