#include "local/settings.hpp"

#include <sys/stat.h>

#include "local/paths.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

// tolva.json may hold the hub token: it is 0600 whatever mode an older file had, and the
// folder that holds it is created 0700.
Result<void> write_tolva_json(const std::string& bytes) {
  auto path = tolva_config_path();
  TOLVA_TRY(write_file_atomic(path, bytes, kSecretFileMode));
  std::error_code ec;
  fs::permissions(path, kSecretFileMode, fs::perm_options::replace, ec);
  return {};
}

Result<void> create_tolva_dir() {
  auto dir = tolva_dir();
  std::error_code ec;
  bool existed = fs::is_directory(dir, ec);
  TOLVA_TRY(create_dirs(dir));
  if (!existed) fs::permissions(dir, kSecretDirMode, fs::perm_options::replace, ec);
  return {};
}

Result<Json> object_or_error(const Json& v, const char* name) {
  if (!v.is_object()) return fail(type_mismatch(v, std::string("struct ") + name));
  return v;
}

Result<std::optional<std::string>> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  auto s = json_to_string(*it);
  if (!s) return std::move(s).take_error();
  return std::optional<std::string>(std::move(*s));
}

std::string prefixed(const std::string& prefix, const std::string& detail) { return prefix + detail; }

}  // namespace

std::recursive_mutex& tolva_config_lock() {
  static std::recursive_mutex m;
  return m;
}

void to_json(OrderedJson& j, const UiPrefs& p) {
  j = OrderedJson::object();
  j["theme"] = p.theme;
  j["show_character"] = p.show_character;
}

Result<RuntimeMessage> RuntimeMessage::from_json_value(const Json& v) {
  TOLVA_TRY(object_or_error(v, "RuntimeMessage"));
  RuntimeMessage m;
  auto text_field = [&](const char* key, std::string& out) -> Result<void> {
    auto it = v.find(key);
    if (it == v.end()) return fail(std::string("missing field `") + key + "`");
    TOLVA_ASSIGN(out, json_to_string(*it));
    return {};
  };
  TOLVA_TRY(text_field("role", m.role));
  TOLVA_TRY(text_field("text", m.text));
  if (auto it = v.find("meta"); it != v.end()) m.meta = *it;
  auto ts = v.find("ts");
  if (ts == v.end()) return fail("missing field `ts`");
  TOLVA_ASSIGN(m.ts, json_to_u64(*ts));
  return m;
}

void to_json(OrderedJson& j, const RuntimeMessage& m) {
  j = OrderedJson::object();
  j["role"] = m.role;
  j["text"] = m.text;
  j["meta"] = m.meta;
  j["ts"] = m.ts;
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

Json read_tolva_object_or_empty() {
  auto text = read_text_file(tolva_config_path());
  if (!text) return Json::object();
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

Result<void> edit_tolva_config(const std::function<void(Json&)>& edit, const SettingsWriteTexts& texts) {
  std::lock_guard lock(tolva_config_lock());
  Json obj = read_tolva_object_or_empty();
  edit(obj);
  if (auto r = create_tolva_dir(); !r) return fail(prefixed(texts.create_dir_prefix, r.error()));
  if (auto r = write_tolva_json(pretty(obj)); !r) return fail(prefixed(texts.write_prefix, r.error()));
  return {};
}

Json default_runtime_config() { return Json{{"historyPath", kDefaultHistoryPath}, {"version", 1}}; }

Json normalize_runtime_config(Json v) {
  if (!v.is_object()) return default_runtime_config();
  if (!v.contains("version")) v["version"] = 1;
  auto hp = v.find("historyPath");
  if (hp == v.end() || !hp->is_string() || trim(hp->get_ref<const std::string&>()).empty()) {
    v["historyPath"] = kDefaultHistoryPath;
  }
  return v;
}

fs::path resolve_history_path(const Json& config) {
  std::string text = kDefaultHistoryPath;
  if (config.is_object()) {
    auto hp = config.find("historyPath");
    if (hp != config.end() && hp->is_string()) {
      auto t = trim(hp->get_ref<const std::string&>());
      if (!t.empty()) text = std::string(t);
    }
  }
  if (text == kDefaultHistoryPath) return tolva_dir() / "chat" / "history.json";
  if (starts_with(text, "~/")) {
    if (auto h = home_dir()) return *h / text.substr(2);
  }
  return fs::path(text);
}

Result<void> ensure_history_file(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto r = create_dirs(path.parent_path()); !r) return fail("failed to create parent dir: " + r.error());
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (auto r = write_file_atomic(path, "[]\n"); !r) return fail("failed to create history file: " + r.error());
  }
  return {};
}

Result<fs::path> init_runtime_config() {
  std::lock_guard lock(tolva_config_lock());
  if (auto r = create_tolva_dir(); !r) return fail("failed to create runtime dir: " + r.error());
  auto path = tolva_config_path();
  Json value = default_runtime_config();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    auto text = read_text_file(path);
    if (!text) return fail("failed to read tolva.json: " + text.error());
    auto parsed = parse_json(*text);
    if (parsed) value = std::move(*parsed);
  }
  std::optional<Json> legacy;
  if (value.is_object()) {
    if (auto it = value.find("history"); it != value.end()) legacy = *it;
  }
  value = normalize_runtime_config(std::move(value));
  auto history_path = resolve_history_path(value);
  TOLVA_TRY(ensure_history_file(history_path));
  if (legacy && legacy->is_array()) {
    // A history file that cannot be read is kept as it is, and so is the legacy member:
    // overwriting either would lose messages.
    auto current = read_text_file(history_path);
    if (!current) return fail("failed to migrate legacy history: " + current.error());
    auto parsed = parse_json(*current);
    bool has_messages = parsed && parsed->is_array() && !parsed->empty();
    if (!has_messages) {
      if (auto r = write_file_atomic(history_path, pretty(*legacy, true)); !r) {
        return fail("failed to write migrated history: " + r.error());
      }
    }
  }
  value.erase("history");
  if (auto r = write_tolva_json(pretty(value, true)); !r) return fail("failed to write tolva.json: " + r.error());
  return path;
}

Result<Json> read_runtime_config() {
  std::lock_guard lock(tolva_config_lock());
  TOLVA_TRY(init_runtime_config());
  auto text = read_text_file(tolva_config_path());
  if (!text) return fail("failed to read tolva.json: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) {
    Json def = default_runtime_config();
    if (auto r = write_tolva_json(pretty(def)); !r) return fail("failed to rewrite broken tolva.json: " + r.error());
    return def;
  }
  return normalize_runtime_config(std::move(*parsed));
}

Result<UiPrefs> read_ui_prefs() {
  TOLVA_ASSIGN(Json cfg, read_runtime_config());
  UiPrefs prefs{"purple", false};
  auto ui = cfg.find("ui");
  if (ui != cfg.end() && ui->is_object()) {
    if (auto t = ui->find("theme"); t != ui->end() && t->is_string()) prefs.theme = t->get<std::string>();
    if (auto s = ui->find("showCharacter"); s != ui->end() && s->is_boolean()) prefs.show_character = s->get<bool>();
  }
  return prefs;
}

Result<std::string> ensure_runtime_config() {
  TOLVA_ASSIGN(auto path, init_runtime_config());
  return path_text(path);
}

Result<std::vector<RuntimeMessage>> load_runtime_history() {
  TOLVA_ASSIGN(Json cfg, read_runtime_config());
  auto path = resolve_history_path(cfg);
  TOLVA_TRY(ensure_history_file(path));
  auto text = read_text_file(path);
  if (!text) return fail("failed to read history file: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) {
    if (auto r = write_file_atomic(path, "[]\n"); !r) return fail("failed to reset broken history file: " + r.error());
    return std::vector<RuntimeMessage>{};
  }
  if (!parsed->is_array()) return std::vector<RuntimeMessage>{};
  // A second, strict pass: a repeated member is an error here, not a reason to reset.
  auto strict = parse_json_strict(*text);
  if (!strict) return fail("failed to parse history: " + strict.error());
  std::vector<RuntimeMessage> out;
  out.reserve(strict->size());
  for (const auto& e : *strict) {
    auto m = RuntimeMessage::from_json_value(e);
    if (!m) return fail("failed to parse history: " + m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

Result<void> save_runtime_history(const std::vector<RuntimeMessage>& history) {
  TOLVA_ASSIGN(Json cfg, read_runtime_config());
  auto path = resolve_history_path(cfg);
  TOLVA_TRY(ensure_history_file(path));
  OrderedJson arr = OrderedJson::array();
  for (const auto& m : history) arr.push_back(m);
  if (auto r = write_file_atomic(path, pretty(arr, true)); !r) return fail("failed to write history file: " + r.error());
  return {};
}

Result<UiPrefs> read_tolva_config() { return read_ui_prefs(); }

Result<void> save_tolva_config(const std::string& theme, bool show_character) {
  std::lock_guard lock(tolva_config_lock());
  TOLVA_TRY(init_runtime_config());
  auto text = read_text_file(tolva_config_path());
  if (!text) return fail("failed to read tolva.json: " + text.error());
  auto parsed = parse_json(*text);
  Json obj = parsed ? std::move(*parsed) : default_runtime_config();
  if (!obj.is_object()) return fail("tolva.json is not an object");
  obj["ui"] = Json{{"theme", theme}, {"showCharacter", show_character}};
  if (auto r = write_tolva_json(pretty(obj, true)); !r) return fail("failed to write tolva.json: " + r.error());
  return {};
}

}  // namespace tolva
