#pragma once
// What passes through a waited child's pipes on our side: the stdin write that cannot
// raise SIGPIPE, and the bounded sink each output stream is read into.

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace tolva::detail {

// Writes without letting a closed read end raise SIGPIPE in this process: the signal is
// blocked on this thread for the call, and one raised by this write is consumed.
ssize_t write_quietly(int fd, const char* p, std::size_t n);

// Where one output stream goes in the parent: captured whole, or cut into lines. Both
// are bounded, so a child that writes without end (or without a line feed) costs memory
// only up to the caps while its stream is still drained.
class Sink {
 public:
  Sink(OutputMode mode, bool from_stderr, std::string* capture,
       const std::function<void(std::string_view, bool)>* on_line, std::size_t max_line, std::size_t max_capture,
       bool* truncated)
      : mode_(mode),
        from_stderr_(from_stderr),
        capture_(capture),
        on_line_(on_line),
        max_line_(std::max<std::size_t>(max_line, 1)),
        max_capture_(max_capture),
        truncated_(truncated) {}

  void feed(const char* p, std::size_t n) {
    if (mode_ == OutputMode::Capture) {
      std::size_t room = max_capture_ > capture_->size() ? max_capture_ - capture_->size() : 0;
      if (n > room) *truncated_ = true;
      capture_->append(p, std::min(n, room));
      return;
    }
    if (mode_ != OutputMode::Lines || !*on_line_) return;
    while (n > 0) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
      std::size_t seg = nl ? static_cast<std::size_t>(nl - p) : n;
      if (dropping_) {
        // The rest of a line that was cut: gone up to its line feed.
        if (!nl) return;
        dropping_ = false;
      } else if (std::size_t room = max_line_ - pending_.size();
                 (nl && seg > 0 && p[seg - 1] == '\r' ? seg - 1 : seg) > room) {
        // (The CR of a CR LF end is not part of the line.)
        // Longer than a line may be: what fits goes on as the line, the rest is dropped.
        pending_.append(p, room);
        deliver(pending_);
        pending_.clear();
        *truncated_ = true;
        if (!nl) {
          dropping_ = true;
          return;
        }
      } else {
        pending_.append(p, seg);
        if (!nl) return;
        std::string_view line = pending_;
        // A CRLF ending is one line end too.
        if (line.ends_with('\r')) line.remove_suffix(1);
        deliver(line);
        pending_.clear();
      }
      p += seg + 1;
      n -= seg + 1;
    }
  }

  // Hands on a last line that has no line feed.
  void finish() {
    dropping_ = false;
    if (mode_ != OutputMode::Lines || pending_.empty() || !*on_line_) return;
    std::string last = std::move(pending_);
    pending_.clear();
    (*on_line_)(last, from_stderr_);
  }

 private:
  void deliver(std::string_view line) { (*on_line_)(line, from_stderr_); }

  OutputMode mode_;
  bool from_stderr_;
  std::string* capture_;
  const std::function<void(std::string_view, bool)>* on_line_;
  std::size_t max_line_;
  std::size_t max_capture_;
  bool* truncated_;
  std::string pending_;
  bool dropping_ = false;
};

}  // namespace tolva::detail
