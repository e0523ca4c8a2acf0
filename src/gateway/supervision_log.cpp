#include "gateway/supervision_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "local/paths.hpp"
#include "core/log_file.hpp"
#include "core/diagnostics.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"

namespace tolva {

std::filesystem::path gateway_log_path() { return tolva_log_dir() / "tolva-gateway.log"; }

std::string gateway_log_line(std::chrono::system_clock::time_point at, std::string_view message) {
  using namespace std::chrono;
  auto since_epoch = at.time_since_epoch();
  if (since_epoch < system_clock::duration::zero()) since_epoch = system_clock::duration::zero();
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  std::string line(stamp);
  line += " [gw] ";
  line += message;
  return line;
}

void gateway_log(std::string_view message) {
  std::string line = gateway_log_line(std::chrono::system_clock::now(), message);
  write_stderr_line(line);
  // Opened per line: the log folder follows HOME, and a file the user removed comes back.
  RotatingLogFile(gateway_log_path()).append_line(line);
}

void gateway_log_output(std::string_view title, std::string_view output) {
  constexpr std::size_t kMax = 1 << 20;
  // Filtered whole before the cut: a secret that straddles it would leave its end behind.
  const std::string clean = filter_outgoing(trim_end(output));
  std::string_view kept = trim_end(clean);
  if (kept.empty()) return;
  std::string entry(title);
  if (kept.size() > kMax) {
    kept = kept.substr(kept.size() - kMax);
    if (auto nl = kept.find('\n'); nl != std::string_view::npos) kept.remove_prefix(nl + 1);
    // Not in the middle of a character either.
    while (!kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80) kept.remove_prefix(1);
    entry += " (its last MiB)";
  }
  entry += "\n";
  entry += kept;
  gateway_log(entry);
}

}  // namespace tolva
