// What /proc tells of a running process.

#include <sstream>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"

namespace tolva {

std::vector<std::string> process_arguments(const std::string& pid) {
  // The process can end while it is read; it then has no arguments rather than an exception.
  auto read = read_file("/proc/" + pid + "/cmdline");
  const std::string all = read.ok() ? std::move(*read) : std::string();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::optional<ProcessStat> process_stat(int pid) {
  auto read = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read.ok()) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses of its own: the fields start
  // after the last ')'.
  const std::string& all = *read;
  const auto close = all.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(all.substr(close + 1));
  ProcessStat st;
  std::string skip;
  // Field 3 is the state, 9 the flags, 22 the start time.
  if (!(fields >> st.state)) return std::nullopt;
  for (int f = 4; f < 9; ++f)
    if (!(fields >> skip)) return std::nullopt;
  if (!(fields >> st.flags)) return std::nullopt;
  for (int f = 10; f < 22; ++f)
    if (!(fields >> skip)) return std::nullopt;
  if (!(fields >> st.start_time)) return std::nullopt;
  return st;
}

bool process_runs_as(int pid, unsigned uid) {
  auto read = read_file("/proc/" + std::to_string(pid) + "/status");
  if (!read.ok()) return false;
  std::istringstream lines(*read);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    unsigned long real = 0, effective = 0;
    if (!(ids >> real >> effective)) return false;
    return real == uid && effective == uid;
  }
  return false;
}

}  // namespace tolva
