#pragma once
// gzip-compressed tar archives made at test time, entry by entry, including the hostile
// kinds a download may hold (".." steps, absolute paths, links out, setuid bits), and the
// raw pieces for what no honest writer makes: a header that promises more than follows,
// a gzip stream altered after it was made.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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
inline ArchiveEntry dir_entry(std::string path, unsigned mode = 0755) {
  return {ArchiveEntry::Dir, std::move(path), "", mode};
}
inline ArchiveEntry symlink_entry(std::string path, std::string target) {
  return {ArchiveEntry::Symlink, std::move(path), std::move(target), 0777};
}
inline ArchiveEntry hardlink_entry(std::string path, std::string target) {
  return {ArchiveEntry::Hardlink, std::move(path), std::move(target), 0644};
}

// The uncompressed tar (pax) of the entries; throws std::runtime_error on failure.
std::string tar_bytes(const std::vector<ArchiveEntry>& entries);
// A one-member gzip stream of `data`; level 0 stores the bytes as they are, so a test can
// alter content inside the stream without breaking its framing.
std::string gzip_bytes(std::string_view data, int level = 6);
// One 512-byte ustar header of a regular file (type '0') declaring `size` bytes (at most
// 8 GiB - 1), for archives whose data never follows.
std::string ustar_header(std::string_view name, std::uint64_t size);

// Writes the archive; throws std::runtime_error on failure.
void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);

}  // namespace tolva::test
