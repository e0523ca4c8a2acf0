#pragma once
// The most recent heartbeat lines of the gateway's JSON-lines log, newest first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

struct HeartbeatLogEntry {
  std::string time;
  std::string label;
  bool ok = true;
};
void to_json(OrderedJson& j, const HeartbeatLogEntry& e);
template <>
struct Shape<HeartbeatLogEntry> {
  static Json describe(ShapeBook& b) {
    return b.record("HeartbeatLogEntry", {field<std::string>("time"), field<std::string>("label"), field<bool>("ok")});
  }
};

inline constexpr std::uint64_t kDefaultHeartbeatLimit = 20;
// Only this much of the end of each log file is read: the newest lines are what is
// wanted, and a log can grow without bound.
inline constexpr std::size_t kHeartbeatTailBytes = 4 * 1024 * 1024;

// The entry one log line gives, if it is a heartbeat line.
std::optional<HeartbeatLogEntry> heartbeat_entry(std::string_view line);

// The listing of one log folder (the command uses the gateway's fixed one). The folder must
// be a real folder of the current user; a missing or foreign one lists nothing.
Result<std::vector<HeartbeatLogEntry>> list_heartbeat_logs_in(const std::filesystem::path& dir, std::uint64_t limit,
                                                              std::size_t tail_bytes = kHeartbeatTailBytes);

// The command: reads the folder on the blocking pool.
Task<Result<std::vector<HeartbeatLogEntry>>> list_heartbeat_logs(std::optional<std::uint64_t> limit);

}  // namespace tolva
