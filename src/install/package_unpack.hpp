#pragma once
// Unpacking the gateway package (a gzip-compressed tar archive) beneath the program folder.
// The archive comes from the network, so nothing in it may reach outside the target: an
// entry with an absolute path or a ".." step is skipped, as is a link whose target leaves
// the folder, and nothing is written through a link on disk. Permission bits come from
// the archive without setuid, setgid, sticky or group/other write bits; owners and
// extended attributes are never applied. Folders get their times and modes last.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tolva {

struct UnpackReport {
  std::size_t entries = 0;                 // written
  std::vector<std::string> skipped;        // paths as the archive names them
};

// Errors: "cannot open archive: {}" and "extract failed: {}" (libarchive's words, or the
// decompressor's for a broken gzip stream).
Result<UnpackReport> unpack_package_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace tolva
