#pragma once
// Digests of downloaded files, to check them against what their source says they are.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tolva {

struct FileDigests {
  std::string md5_base64;  // as a Content-MD5 header carries it
  std::string md5_hex;     // lower case
  std::string sha256_hex;  // lower case
};
Result<FileDigests> digest_file(const std::filesystem::path& path);

// A Content-MD5 value matches in its standard base64 form or, as some storages send it,
// in hex (either case).
bool content_md5_matches(std::string_view header, const FileDigests& d);

}  // namespace tolva
