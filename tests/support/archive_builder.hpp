#pragma once
// gzip-compressed tar archives made at test time, entry by entry, including the hostile
// kinds a download may hold (".." steps, absolute paths, links out, setuid bits).

#include <filesystem>
#include <string>
#include <vector>

namespace tolva::test {

struct ArchiveEntry {
  enum Kind { File, Dir, Symlink, Hardlink } kind = File;
  std::string path;
  std::string content;  // File: the bytes; Symlink and Hardlink: the target
  unsigned mode = 0644;
};

inline ArchiveEntry file_entry(std::string path, std::string content, unsigned mode = 0644) {
  return {ArchiveEntry::File, std::move(path), std::move(content), mode};
}
inline ArchiveEntry dir_entry(std::string path, unsigned mode = 0755) { return {ArchiveEntry::Dir, std::move(path), "", mode}; }
inline ArchiveEntry symlink_entry(std::string path, std::string target) {
  return {ArchiveEntry::Symlink, std::move(path), std::move(target), 0777};
}

// Writes the archive; throws std::runtime_error on failure.
void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);

}  // namespace tolva::test
