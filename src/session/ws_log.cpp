#include "session/ws_log.hpp"

#include <cstdio>
#include <ctime>

#include "core/log_file.hpp"
#include "core/secrets.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

std::string stamped(std::string_view message) {
  std::string line = local_clock_hms();
  line.push_back(' ');
  line.append(message);
  return line;
}

}  // namespace

std::string local_clock_hms() {
  std::time_t t = std::time(nullptr);
  if (t < 0) t = 0;
  std::tm local{};
  localtime_r(&t, &local);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

std::filesystem::path ws_log_path() { return tolva_log_dir() / "tolva-ws.log"; }

void ws_log(std::string_view message) {
  write_stderr_line(stamped(message));
  // Opened per line: the folder follows HOME, and a log the user removed comes back.
  RotatingLogFile(ws_log_path()).append_line(stamped(message));
}

void ws_trace(std::string_view message) { write_stderr_line(stamped(message)); }

}  // namespace tolva
