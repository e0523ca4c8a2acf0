#pragma once
// The tolva config: the file ~/.tolva/tolva.json (tolva_config_path), where the program
// keeps its own state and preferences. Identifiers and comments call it by this one name;
// only the texts the user reads name the file.
//
// It is one JSON object whose members belong to different parts of the program. Every
// reader-modifier-writer of it goes through here: one process-wide lock, an atomic write,
// mode 0600 (it may hold the hub token), and the rule that a writer changes only its own
// member and rewrites the whole object. The panel's member is ui_prefs.hpp's, the history
// it points to chat_history.hpp's.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

struct GatewayConfig {
  std::optional<std::string> version;
  std::optional<std::string> openclaw_bin;
  std::optional<std::string> initialized_at;
};

// The typed view of the tolva config.
struct TolvaConfig {
  std::optional<GatewayConfig> gateway;
  std::optional<std::uint32_t> node_min_version;
};

// The lock every writer of the tolva config holds across its read, change and write.
std::recursive_mutex& tolva_config_lock();

// Absent on any problem (missing, unreadable, not JSON, not an object, a member of the
// wrong type, a repeated member). Never writes.
std::optional<TolvaConfig> load_tolva_config();

// The tolva config as the member writers see it: missing, unreadable, not JSON or not an object
// is an empty object.
Json read_tolva_config_or_empty();

// The shared writer rule: under the lock, read the object (as above), let `edit` change its
// own member, create ~/.tolva, write the whole object back pretty with no final line feed.
// An existing file that is not a JSON object is first moved aside (tolva.json.corrupt-<time>)
// with a warning line, so the writer's empty start loses nothing.
// Failures are "{create_dir_prefix}{os error}" and "{write_prefix}{os error}".
struct TolvaConfigWriteTexts {
  std::string create_dir_prefix;
  std::string write_prefix;
};
Result<void> edit_tolva_config(const std::function<void(Json&)>& edit, const TolvaConfigWriteTexts& texts);

Json default_tolva_config();
Json normalize_tolva_config(Json v);
// Creates ~/.tolva, the tolva config (normalized, pretty, final line feed) and the history
// file; moves a legacy `history` member out. Returns the tolva config's path.
Result<fs::path> init_tolva_config();
// The whole object, normalized, after init_tolva_config.
Result<Json> read_tolva_config_object();
// Writes the whole object: 0600, and bytes already on disk are not written again.
Result<void> write_tolva_config_file(const std::string& bytes,
                                     const std::optional<std::string>& on_disk = std::nullopt);

// The command's body: init_tolva_config, replying the path.
Result<std::string> ensure_runtime_config();

}  // namespace tolva
