#pragma once
// The gateway's configuration file as its own tool names it ("config file"), held to one
// rule before anything reads or writes there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

// The tool's answer taken as a path only when it is absolute and lies under the home
// folder. Anything else — a relative name, a line of prose ("Config file: none yet"), a
// path that climbs out of the home folder — is refused with a text that quotes it: read
// or written as a path it would land in whatever folder this process runs in, or in
// another account's files.
Result<fs::path> checked_config_path(std::string_view answer, const std::optional<fs::path>& home);

// resolve_openclaw_config_path (local/paths.hpp) through the rule above.
Task<Result<fs::path>> tool_config_path(std::string bin);

}  // namespace tolva
