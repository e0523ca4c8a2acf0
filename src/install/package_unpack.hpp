#pragma once
// Unpacking the gateway package (a gzip-compressed tar archive) beneath the program folder.
// The archive comes from the network, so nothing in it may reach outside the target: an
// entry with an absolute path or a ".." step is skipped, as is a link whose target leaves
// the folder, or passes through another link on its way. Every entry is created relative
// to a held descriptor of its folder, and no step of the way is a link: nothing is ever
// written, and no mode changed, through a link. Permission bits come from the archive
// without setuid, setgid, sticky or group/other write bits; owners and extended attributes
// are never applied. Folders get their times and modes last.
//
// The unpack is all or nothing: a failed write (a full disk), a damaged archive or a gzip
// stream whose checksum or length does not match ends it with an error and removes what
// it wrote. An archive that would expand far beyond any gateway package is refused before
// its first oversized entry is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolva {

struct UnpackReport {
  std::size_t entries = 0;           // written
  std::vector<std::string> skipped;  // paths as the archive names them
};

struct UnpackOptions {
  // The real package expands to about 0.5 GB from about a quarter of that; a zero-filled
  // member compresses a thousandfold. The sum of the entries' sizes may reach the larger
  // of `ratio_floor` and `max_ratio` times the archive's size, and never `max_bytes`.
  std::uint64_t max_bytes = 4ull << 30;
  std::uint64_t max_ratio = 40;
  std::uint64_t ratio_floor = 512ull << 20;
  std::uint64_t max_entries = 1'000'000;  // the real package has about 49,000
  // Resolve paths with openat2 where the kernel has it; without, a walk one step at a
  // time that refuses every link does the same. Tests turn it off to run the walk.
  bool kernel_beneath = true;
};

// Errors: "cannot open archive: {}" and "extract failed: {}" (libarchive's words, the
// decompressor's for a broken gzip stream, or the failed write with the entry's name).
Result<UnpackReport> unpack_package_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                            const UnpackOptions& options = {});

}  // namespace tolva
