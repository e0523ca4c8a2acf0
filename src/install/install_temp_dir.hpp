#pragma once
// The folder an install downloads into, private to this user and removed with the install.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/held_temp_dir.hpp"

namespace tolva {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstallTempPrefix = "tolva-install-";

// The downloads' own folder under the temporary folder: no other account can swap the
// archive between its download and its unpacking, and a download killed with the program
// leaves a folder the next install removes.
class InstallTempDir : public HeldTempDir {
 public:
  explicit InstallTempDir(std::optional<fs::path> base = std::nullopt)
      : HeldTempDir(kInstallTempPrefix, std::move(base)) {}
};

}  // namespace tolva
