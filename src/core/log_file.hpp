#pragma once
// A log file that rotates by size: when the file has reached `max_bytes`, before the next
// line is written, .log.2 is deleted, .log.1 becomes .log.2 and the file becomes .log.1.
// Shared by the supervision log and the WebSocket log.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

class RotatingLogFile {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 0x500000;
  explicit RotatingLogFile(std::filesystem::path path, std::uint64_t max_bytes = kDefaultMaxBytes);
  // Appends `line`, filtered (core/secrets.hpp), and a line feed; creates the folder when needed. Failures are dropped:
  // a log must never fail the operation it records.
  void append_line(std::string_view line);
  // Appends each line as append_line would, the size rule checked before each of them, in
  // as few writes as the rotations allow.
  void append_lines(const std::vector<std::string>& lines);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::uint64_t max_bytes_;
  std::mutex mu_;
};

}  // namespace tolva
