#pragma once
// A private working folder whose owner holds it for as long as it lives, so that what a
// killed process left behind can be told from what a living one still uses.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"

namespace tolva {

namespace fs = std::filesystem;

// A folder named `prefix` and six random characters in `base` (by default the temporary
// folder), readable by this user only, so no other account can swap a file in it between
// its writing and its use. It is held locked while it lives and removed with what it
// holds; making one first removes the folders of this user with the same prefix that
// nothing holds any more (left by a process killed while it worked in one). Each carries a
// mark file from its making, so that a folder of the user's own whose name happens to
// begin the same way is never taken for one.
class HeldTempDir {
 public:
  explicit HeldTempDir(std::string_view prefix, std::optional<fs::path> base = std::nullopt);
  ~HeldTempDir();
  HeldTempDir(const HeldTempDir&) = delete;
  HeldTempDir& operator=(const HeldTempDir&) = delete;
  const fs::path& path() const { return path_; }  // empty when it could not be made
  const std::string& error() const { return error_; }
  // Leaves the folder in place when this goes (it then holds what must not be lost); it is
  // unheld from then on, for the next start to deal with.
  void keep() {
    keep_ = true;
    lock_.reset();
  }

 private:
  fs::path path_;
  std::string error_;
  Fd lock_;
  bool keep_ = false;
};

// Only a folder that carries this file is ever claimed or removed as left behind.
inline constexpr std::string_view kHeldTempDirMark = ".tolva-held";

// A folder that a HeldTempDir left behind, now held by the caller for as long as it lives.
struct LeftTempDir {
  fs::path path;
  Fd lock;
};

// The folders named `prefix`… in `base` that belong to this user, are real folders (not
// links), carry the mark and that no living HeldTempDir holds; each is held on return.
std::vector<LeftTempDir> claim_unheld_temp_dirs(const fs::path& base, std::string_view prefix);

// For a caller that wants only the space back: what a killed process left is of no use to
// anyone, and each folder is held while it goes, so a start racing this one skips it.
void remove_unheld_temp_dirs(const fs::path& base, std::string_view prefix);

// TMPDIR when set, else /tmp: a TMPDIR that cannot be read still leaves a folder to work
// in rather than an error.
fs::path temp_folder();

}  // namespace tolva
