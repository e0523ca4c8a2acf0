#pragma once
// Putting a package that was unpacked beside the installed one in its place. The unpack
// can fail at its very end (the gzip checksum comes last) or on a full disk, so it never
// writes over the working install: only a whole unpack is moved in, by renames within one
// file system, and a move that fails puts back what was moved before it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolva {

// The folder in the program folder a package is unpacked into before it moves in.
inline constexpr std::string_view kUnpackStagingPrefix = ".openclaw-unpack-";

struct PackageSwap {
  std::filesystem::path staged;  // the unpacked tree, laid out as beneath `dest`
  std::filesystem::path dest;    // the program folder
  std::filesystem::path aside;   // where replaced entries go (on `dest`'s file system, removed by the caller)
  // Paths below `dest` taken away before the staged tree moves in: the old package. The
  // rest of the staged tree is merged in, folder by folder, as an unpack over it would be.
  std::vector<std::string> retired;
};

// Moves the staged tree into place. On failure everything moved so far is moved back, and
// `restored` says whether all of it could be (what could not is said in the error).
Result<void> swap_in_package(const PackageSwap& swap, bool& restored);

}  // namespace tolva
