#pragma once
// The program's settings file ~/.tolva/tolva.json and the chat-history store.
//
// tolva.json is one JSON object whose members belong to different parts of the program.
// Every reader-modifier-writer of it goes through this file: one process-wide lock, an
// atomic write, mode 0600 (it may hold the hub token), and the rule that a writer changes
// only its own member and rewrites the whole object.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

inline constexpr const char* kDefaultHistoryPath = "~/.tolva/chat/history.json";

struct GatewayConfig {
  std::optional<std::string> version;
  std::optional<std::string> openclaw_bin;
  std::optional<std::string> initialized_at;
};

// The typed view of tolva.json.
struct TolvaConfig {
  std::optional<GatewayConfig> gateway;
  std::optional<std::uint32_t> node_min_version;
};

// The panel's light or dark scheme, kept beside the theme.
inline constexpr const char* kColorSchemes[] = {"light", "dark"};

struct UiPrefs {
  std::string theme;
  bool show_character = false;
  std::optional<std::string> color_scheme;  // "light" or "dark"; absent until one is chosen
};
void to_json(OrderedJson& j, const UiPrefs& p);
template <>
struct Shape<UiPrefs> {
  static Json describe(ShapeBook& b) {
    return b.record("UiPrefs", {field<std::string>("theme"),
                                field<bool>("show_character"),
                                maybe_field<std::string>("colorScheme")});
  }
};

struct RuntimeMessage {
  std::string role;
  std::string text;
  Json meta;  // null when missing
  std::uint64_t ts = 0;
  static Result<RuntimeMessage> from_json_value(const Json& v);
};
void to_json(OrderedJson& j, const RuntimeMessage& m);
template <>
struct Shape<RuntimeMessage> {
  static Json describe(ShapeBook& b) {
    return b.record("RuntimeMessage", {field<std::string>("role"),
                                       field<std::string>("text"),
                                       maybe_field<Json>("meta"),
                                       field<std::uint64_t>("ts")});
  }
};

// The lock every writer of tolva.json holds across its read, change and write.
std::recursive_mutex& tolva_config_lock();

// Absent on any problem (missing, unreadable, not JSON, not an object, a member of the
// wrong type, a repeated member). Never writes.
std::optional<TolvaConfig> load_tolva_config();

// tolva.json as the member writers see it: missing, unreadable, not JSON or not an object
// is an empty object.
Json read_tolva_object_or_empty();

// The shared writer rule: under the lock, read the object (as above), let `edit` change its
// own member, create ~/.tolva, write the whole object back pretty with no final line feed.
// An existing file that is not a JSON object is first moved aside (tolva.json.corrupt-<time>)
// with a warning line, so the writer's empty start loses nothing.
// Failures are "{create_dir_prefix}{os error}" and "{write_prefix}{os error}".
struct SettingsWriteTexts {
  std::string create_dir_prefix;
  std::string write_prefix;
};
Result<void> edit_tolva_config(const std::function<void(Json&)>& edit, const SettingsWriteTexts& texts);

Json default_runtime_config();
Json normalize_runtime_config(Json v);
// Creates ~/.tolva, tolva.json (normalized, pretty, final line feed) and the history file;
// moves a legacy `history` member out. Returns the path of tolva.json.
Result<fs::path> init_runtime_config();
Result<Json> read_runtime_config();
Result<UiPrefs> read_ui_prefs();
// A `historyPath` that is not a regular (or missing) file inside the home folder after
// normalization falls back to the default path, with a warning line.
fs::path resolve_history_path(const Json& config);
Result<void> ensure_history_file(const fs::path& path);

// The five commands' bodies.
Result<std::string> ensure_runtime_config();
Result<std::vector<RuntimeMessage>> load_runtime_history();
Result<void> save_runtime_history(const std::vector<RuntimeMessage>& history);
Result<UiPrefs> read_tolva_config();
// `color_scheme`: "light" or "dark"; without one the stored scheme stays.
Result<void> save_tolva_config(const std::string& theme, bool show_character,
                               const std::optional<std::string>& color_scheme = std::nullopt);

}  // namespace tolva
