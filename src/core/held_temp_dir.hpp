#pragma once
// A private working folder whose owner holds it for as long as it lives, so that what a
// killed process left behind can be told from what a living one still uses.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace tolva {

namespace fs = std::filesystem;

// A folder named `prefix` and six random characters in `base` (by default the temporary
// folder), readable by this user only, so no other account can swap a file in it between
// its writing and its use. It is held locked while it lives and removed with what it
// holds; making one first removes the folders of this user with the same prefix that
// nothing holds any more (left by a process killed while it worked in one).
class HeldTempDir {
 public:
  explicit HeldTempDir(std::string_view prefix, std::optional<fs::path> base = std::nullopt);
  ~HeldTempDir();
  HeldTempDir(const HeldTempDir&) = delete;
  HeldTempDir& operator=(const HeldTempDir&) = delete;
  const fs::path& path() const { return path_; }  // empty when it could not be made
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
  Fd lock_;
};

// Removes the folders named `prefix`… in `base` that belong to this user, are real folders
// (not links) and that no living HeldTempDir holds.
void remove_unheld_temp_dirs(const fs::path& base, std::string_view prefix);

// The per-user temporary folder: TMPDIR when set, else /tmp.
fs::path temp_folder();

}  // namespace tolva
