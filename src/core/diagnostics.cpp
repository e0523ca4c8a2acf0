#include "core/diagnostics.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/secrets.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TOLVA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVA_LEAK_CHECK 1
#endif
#endif
#ifdef TOLVA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace tolva {

namespace {

// Above this the held lines go out at once, so a long burst neither grows without bound
// nor keeps its traces back for long.
constexpr std::size_t kHeldStderrBytes = 64 * 1024;

struct HeldStderr {
  std::mutex mu;
  std::string text;
  std::vector<void (*)()> flushers;
  bool at_exit = false;
};

HeldStderr& held() {
  static HeldStderr* h = new HeldStderr();  // never destroyed: exit handlers still use it
  return *h;
}

void write_all(const std::string& text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void flush_at_exit() { flush_buffered_output(); }

}  // namespace

void write_stderr_line(std::string_view text) {
  std::string line = filter_outgoing(text);
  line.push_back('\n');
  auto& h = held();
  std::lock_guard lk(h.mu);
  if (!h.text.empty()) {
    h.text += line;
    write_all(h.text);
    h.text.clear();
    return;
  }
  write_all(line);
}

void buffer_stderr_line(std::string_view text) {
  std::string line = filter_outgoing(text);
  line.push_back('\n');
  auto& h = held();
  std::lock_guard lk(h.mu);
  if (!h.at_exit) {
    h.at_exit = true;
    std::atexit(flush_at_exit);
  }
  h.text += line;
  if (h.text.size() >= kHeldStderrBytes) {
    write_all(h.text);
    h.text.clear();
  }
}

void register_output_flusher(void (*flush)()) {
  auto& h = held();
  std::lock_guard lk(h.mu);
  if (std::find(h.flushers.begin(), h.flushers.end(), flush) == h.flushers.end()) h.flushers.push_back(flush);
  if (!h.at_exit) {
    h.at_exit = true;
    std::atexit(flush_at_exit);
  }
}

void flush_buffered_output() {
  auto& h = held();
  std::vector<void (*)()> flushers;
  {
    std::lock_guard lk(h.mu);
    flushers = h.flushers;
  }
  for (auto f : flushers) f();
  std::lock_guard lk(h.mu);
  write_all(h.text);
  h.text.clear();
}

void end_process(int code) {
  flush_buffered_output();
  // The two output streams by name: fflush(nullptr) would wait on every stream's lock, and
  // a thread blocked reading standard input holds that one for as long as it waits.
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef TOLVA_LEAK_CHECK
  // The sanitizer's own check would run among the exit handlers, which _Exit skips; on a
  // leak it reports and ends the process itself with its own exit code.
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

}  // namespace tolva
