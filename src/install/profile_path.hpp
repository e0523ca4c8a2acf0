#pragma once
// The line in the user's shell profile that puts the program's commands on PATH.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

// Appends the line that puts <tolva>/bin on PATH to the user's shell profile, unless the
// profile already mentions that folder, as written or as the line quotes it.
Result<void> ensure_path_in_profile(const fs::path& tolva);
// The line as it goes into the profile: the comment and the export, the folder quoted for
// the shell.
std::string profile_path_block(std::string_view bin_dir);

}  // namespace tolva
