#include "session/ws_log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "core/log_file.hpp"
#include "core/diagnostics.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// A burst stamps thousands of lines within one second: the text is made once per second.
std::string clock_text() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  std::time_t t = std::time(nullptr);
  if (t < 0) t = 0;
  if (t != last) {
    last = t;
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    text = buf;
  }
  return text;
}

std::string stamped(std::string_view message) {
  std::string line = clock_text();
  line.push_back(' ');
  line.append(message);
  return line;
}

// Lines for the file that ws_flush() has yet to write.
struct HeldFileLines {
  std::mutex mu;
  std::vector<std::string> lines;
};

HeldFileLines& held_file_lines() {
  static HeldFileLines h;
  return h;
}

constexpr std::size_t kHeldFileLines = 512;

// The held lines, then `line` when given: one open and one write for all of them.
void write_file_lines(std::optional<std::string> line) {
  std::vector<std::string> lines;
  {
    auto& h = held_file_lines();
    std::lock_guard lk(h.mu);
    lines.swap(h.lines);
    if (line) lines.push_back(std::move(*line));
  }
  // Opened per write: the folder follows HOME, and a log the user removed comes back.
  if (!lines.empty()) RotatingLogFile(ws_log_path()).append_lines(lines);
}

void write_held_file_lines() { write_file_lines(std::nullopt); }

}  // namespace

std::string local_clock_hms() { return clock_text(); }

std::filesystem::path ws_log_path() { return tolva_log_dir() / "tolva-ws.log"; }

void ws_log(std::string_view message) {
  write_stderr_line(stamped(message));
  write_file_lines(stamped(message));
}

void ws_trace(std::string_view message) { write_stderr_line(stamped(message)); }

void ws_log_deferred(std::string_view message) {
  buffer_stderr_line(stamped(message));
  auto& h = held_file_lines();
  bool full = false;
  {
    std::lock_guard lk(h.mu);
    if (h.lines.empty()) register_output_flusher(write_held_file_lines);
    h.lines.push_back(stamped(message));
    full = h.lines.size() >= kHeldFileLines;
  }
  if (full) write_held_file_lines();
}

void ws_trace_deferred(std::string_view message) { buffer_stderr_line(stamped(message)); }

void ws_flush() { flush_buffered_output(); }

}  // namespace tolva
