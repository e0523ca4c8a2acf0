#pragma once
// The desktop chat's earlier conversation, rebuilt from the gateway's session files on
// disk (the live file and its reset archives) without asking the gateway.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

// {"archived": true, "messages": [...oldest first]} when any message was found, else
// {"messages": []}. Fails only with "read dir: {}".
Result<Json> archived_history_in(const std::filesystem::path& home, std::optional<std::uint32_t> limit);

// The command; fails with "cannot find HOME" without a home folder.
Task<Result<Json>> load_archived_history(std::optional<std::uint32_t> limit);

}  // namespace tolva
