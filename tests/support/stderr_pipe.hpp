#pragma once
// Standard error through a pipe for a test's span, so a test can wait for a line that
// another thread writes (a capture read back at one instant races with that thread).

#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tolva::test {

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
  StderrPipe(const StderrPipe&) = delete;
  StderrPipe& operator=(const StderrPipe&) = delete;

  // Reads until a whole line containing `needle` has arrived and returns that line; the
  // lines before it are passed over.
  std::string line_with(const std::string& needle) {
    std::string line;
    return read_through(needle, &line) ? line : "(standard error ended before the line)";
  }
  // Everything written from the earlier reads' end through the whole line containing
  // `needle`, with that line.
  std::string text_through(const std::string& needle) {
    std::string passed;
    read_through(needle, nullptr, &passed);
    return passed;
  }

 private:
  bool read_through(const std::string& needle, std::string* found, std::string* passed = nullptr) {
    for (;;) {
      for (std::size_t nl; (nl = text_.find('\n')) != std::string::npos;) {
        std::string line = text_.substr(0, nl);
        text_.erase(0, nl + 1);
        if (passed) passed->append(line).push_back('\n');
        if (line.find(needle) != std::string::npos) {
          if (found) *found = std::move(line);
          return true;
        }
      }
      char buf[4096];
      ssize_t n = ::read(read_end_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, static_cast<std::size_t>(n));
    }
  }

  int read_end_ = -1;
  int saved_ = -1;
  std::string text_;
};

}  // namespace tolva::test
