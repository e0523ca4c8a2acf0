#pragma once
// A file that cannot be used is renamed beside itself before it is replaced, so what the
// user wrote there stays theirs to recover.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace tolva {

// Renames `path` to <name>.corrupt-<UTC time> (or -2, -3… when taken), 0600, with a
// warning line that gives `why`.
Result<void> move_aside(const std::filesystem::path& path, const std::string& why);

}  // namespace tolva
