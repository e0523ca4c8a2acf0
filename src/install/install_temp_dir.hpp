#pragma once
// The folder an install downloads into, private to this user and removed with the install.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace tolva {

namespace fs = std::filesystem;

// The downloads' own folder under the temporary folder, readable by this user only, so no
// other account can swap the archive between its download and its unpacking. It is held
// locked while it lives; making one first removes the folders of this user that no
// install holds any more (left by a download killed with the program).
class InstallTempDir {
 public:
  explicit InstallTempDir(std::optional<fs::path> base = std::nullopt);
  ~InstallTempDir();
  InstallTempDir(const InstallTempDir&) = delete;
  InstallTempDir& operator=(const InstallTempDir&) = delete;
  const fs::path& path() const { return path_; }  // empty when it could not be made
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
  Fd lock_;
};
inline constexpr std::string_view kInstallTempPrefix = "tolva-install-";
// Removes the folders named kInstallTempPrefix… in `base` that belong to this user, are
// real folders (not links) and that no living InstallTempDir holds.
void remove_stale_install_dirs(const fs::path& base);

}  // namespace tolva
