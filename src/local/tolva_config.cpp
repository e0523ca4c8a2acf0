/*
 * Loads, repairs and rewrites tolva.json as one whole JSON object. Writers hold tolva_config_lock
 * while they make the folder, read the object, change it and pass the full text to
 * write_tolva_config_file, so members they do not know survive. init_tolva_config also fills in
 * defaults and moves an old `history` member into the history file; read_tolva_config_object runs
 * it first, so that read can write to disk. load_tolva_config and read_tolva_config_or_empty take
 * no lock and leave the disk as it is.
 */
#include "local/tolva_config.hpp"

#include <sys/stat.h>

#include "core/files.hpp"
#include "core/text.hpp"
#include "local/chat_history.hpp"
#include "local/move_aside.hpp"
#include "local/paths.hpp"
#include "core/secrets.hpp"

namespace tolva {

namespace {

Result<void> create_tolva_dir() { return ensure_tolva_dir(); }

bool blank(std::string_view text) { return trim(text).empty(); }

// A missing key and an explicit null both give an empty optional; a value json_to_string rejects
// gives an error, so callers can tell "not set" from "wrong".
Result<std::optional<std::string>> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  auto s = json_to_string(*it);
  if (!s) return std::move(s).take_error();
  return std::optional<std::string>(std::move(*s));
}

std::string prefixed(const std::string& prefix, const std::string& detail) { return prefix + detail; }

}  // namespace

// The tolva config may hold the hub token: it is 0600 whatever mode an older file had, and the
// folder that holds it is created 0700. Content that is already on disk is not written
// again, so a read works on a full or read-only disk.
Result<void> write_tolva_config_file(const std::string& bytes, const std::optional<std::string>& on_disk) {
  auto path = tolva_config_path();
  if (!on_disk || *on_disk != bytes) TOLVA_TRY(write_file_atomic(path, bytes, kSecretFileMode));
  struct stat st {};
  // lstat, not stat, so a link at this path is never taken for the file and its target keeps its
  // mode. The mask 07777 takes in the set-id and sticky bits: 01600 is reset as well as 0644. A
  // failed change is ignored, since the bytes are already in place.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
    std::error_code ec;
    fs::permissions(path, kSecretFileMode, fs::perm_options::replace, ec);
  }
  return {};
}

// Recursive because read_tolva_config_object holds it while init_tolva_config locks it again on
// the same thread; a plain mutex would deadlock there.
std::recursive_mutex& tolva_config_lock() {
  static std::recursive_mutex m;
  return m;
}

std::optional<TolvaConfig> load_tolva_config() {
  auto text = read_text_file(tolva_config_path());
  if (!text) return std::nullopt;
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& obj = *parsed;
  TolvaConfig cfg;
  if (auto it = obj.find("gateway"); it != obj.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    GatewayConfig g;
    auto version = optional_text(*it, "version");
    auto bin = optional_text(*it, "openclawBin");
    auto at = optional_text(*it, "initializedAt");
    // One member of the wrong type rejects the whole config, so callers never see a half-filled
    // one.
    if (!version || !bin || !at) return std::nullopt;
    g.version = *version;
    g.openclaw_bin = *bin;
    g.initialized_at = *at;
    cfg.gateway = std::move(g);
  }
  if (auto it = obj.find("nodeMinVersion"); it != obj.end() && !it->is_null()) {
    auto v = json_to_u32(*it);
    if (!v) return std::nullopt;
    cfg.node_min_version = *v;
  }
  return cfg;
}

// Call it with the lock held: it may rename the file. Only a missing file gives an empty object
// straight away; an unreadable or unusable one must first be moved aside, and if that fails the
// error stops the caller from overwriting it.
static Result<Json> read_tolva_config_for_write() {
  auto path = tolva_config_path();
  auto text = read_text_file(path);
  if (!text && text.error_kind() == ErrorKind::NotFound) return Json::object();
  std::string why;
  if (!text) {
    why = text.error();
  } else {
    auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    if (!parsed)
      why = parsed.error();
    else
      why = "not a JSON object";
  }
  TOLVA_TRY(move_aside(path, why));
  return Json::object();
}

Json read_tolva_config_or_empty() {
  auto text = read_text_file(tolva_config_path());
  if (!text) return Json::object();
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

Result<void> edit_tolva_config(const std::function<void(Json&)>& edit, const TolvaConfigWriteTexts& texts) {
  std::lock_guard lock(tolva_config_lock());
  // The folder first: when it cannot be made (a plain file holds its name) nothing below
  // could be written, and the reason is the folder's.
  if (auto r = create_tolva_dir(); !r) return fail(prefixed(texts.create_dir_prefix, r.error()));
  auto loaded = read_tolva_config_for_write();
  if (!loaded) return fail(prefixed(texts.write_prefix, loaded.error()));
  Json obj = std::move(*loaded);
  // Runs with the lock held. A nested edit_tolva_config from here would not deadlock, but its
  // change would be lost, because obj was read before it and is written back whole.
  edit(obj);
  if (auto r = write_tolva_config_file(pretty(obj)); !r) return fail(prefixed(texts.write_prefix, r.error()));
  return {};
}

Json default_tolva_config() { return Json{{"historyPath", kDefaultHistoryPath}, {"version", 1}}; }

// Fills gaps and keeps the rest: {"historyPath": "  ", "ui": {}} gets the default path and version
// 1, and `ui` stays. Trimming is only for the test; a padded path is stored as it was.
Json normalize_tolva_config(Json v) {
  if (!v.is_object()) return default_tolva_config();
  if (!v.contains("version")) v["version"] = 1;
  auto hp = v.find("historyPath");
  if (hp == v.end() || !hp->is_string() || trim(hp->get_ref<const std::string&>()).empty()) {
    v["historyPath"] = kDefaultHistoryPath;
  }
  return v;
}

Result<fs::path> init_tolva_config() {
  std::lock_guard lock(tolva_config_lock());
  if (auto r = create_tolva_dir(); !r) return fail("failed to create runtime dir: " + r.error());
  auto path = tolva_config_path();
  Json value = default_tolva_config();
  // Set only when the file held a usable object; otherwise the final write always happens.
  std::optional<std::string> on_disk;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // Bytes that are not UTF-8 make the file as unusable as broken JSON: it goes aside
    // like one, instead of failing every command that reads the tolva config for good.
    auto text = read_file(path);
    if (!text) return fail("failed to read tolva.json: " + text.error());
    auto parsed = is_valid_utf8(*text) ? parse_json(*text) : Result<Json>(fail("stream did not contain valid UTF-8"));
    if (parsed && parsed->is_object()) {
      value = std::move(*parsed);
      on_disk = std::move(*text);
    } else if (auto r = move_aside(path, parsed ? std::string("not a JSON object") : parsed.error()); !r) {
      return fail("failed to write tolva.json: " + r.error());
    }
  }
  std::optional<Json> legacy;
  if (value.is_object()) {
    if (auto it = value.find("history"); it != value.end()) legacy = *it;
  }
  value = normalize_tolva_config(std::move(value));
  auto history_path = resolve_history_path(value);
  TOLVA_TRY(ensure_history_file(history_path));
  if (legacy && legacy->is_array()) {
    // A history file that cannot be read is kept as it is, and so is the legacy member:
    // overwriting either would lose messages.
    auto current = read_text_file(history_path);
    if (!current) return fail("failed to migrate legacy history: " + current.error());
    auto parsed = parse_json(*current);
    // With "[]" or a blank file the legacy messages are written; with one message or more the
    // history file wins and stays untouched.
    bool has_messages = parsed && parsed->is_array() && !parsed->empty();
    if (!has_messages) {
      if (!parsed && !blank(*current)) {
        if (auto r = move_aside(history_path, parsed.error()); !r)
          return fail("failed to write migrated history: " + r.error());
      }
      if (auto r = write_file_atomic(history_path, pretty(*legacy, true), kSecretFileMode); !r) {
        return fail("failed to write migrated history: " + r.error());
      }
    }
  }
  // Dropped only after the migration succeeded: each failure above returns with the member still
  // in tolva.json, so the next call tries again.
  value.erase("history");
  if (auto r = write_tolva_config_file(pretty(value, true), on_disk); !r)
    return fail("failed to write tolva.json: " + r.error());
  return path;
}

// The lock spans both init and the second read, so no other thread that takes it can change the
// file in between.
Result<Json> read_tolva_config_object() {
  std::lock_guard lock(tolva_config_lock());
  TOLVA_TRY(init_tolva_config());
  auto text = read_text_file(tolva_config_path());
  if (!text) return fail("failed to read tolva.json: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) {
    Json def = default_tolva_config();
    if (auto r = move_aside(tolva_config_path(), parsed.error()); !r)
      return fail("failed to rewrite broken tolva.json: " + r.error());
    if (auto r = write_tolva_config_file(pretty(def)); !r)
      return fail("failed to rewrite broken tolva.json: " + r.error());
    return def;
  }
  return normalize_tolva_config(std::move(*parsed));
}

Result<std::string> ensure_runtime_config() {
  TOLVA_ASSIGN(auto path, init_tolva_config());
  return path_text(path);
}

}  // namespace tolva
