#include "local/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "local/paths.hpp"
#include "core/secrets.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

void warn(const std::string& line) { write_stderr_line("warning: " + line); }

// tolva.json may hold the hub token: it is 0600 whatever mode an older file had, and the
// folder that holds it is created 0700. Content that is already on disk is not written
// again, so a read works on a full or read-only disk.
Result<void> write_tolva_json(const std::string& bytes, const std::optional<std::string>& on_disk = std::nullopt) {
  auto path = tolva_config_path();
  if (!on_disk || *on_disk != bytes) TOLVA_TRY(write_file_atomic(path, bytes, kSecretFileMode));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600) {
    std::error_code ec;
    fs::permissions(path, kSecretFileMode, fs::perm_options::replace, ec);
  }
  return {};
}

Result<void> create_tolva_dir() { return ensure_tolva_dir(); }

// A file about to be replaced because it cannot be used is first renamed beside itself
// (<name>.corrupt-<UTC time>, 0600): what the user wrote there stays theirs to recover.
Result<void> move_aside(const fs::path& path, const std::string& why) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside = path;
  aside += std::string(".corrupt-") + stamp;
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    if (n > 1000) return fail(ErrorKind::Io, "no free name beside " + path_text(path));
    aside = path;
    aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
  }
  // Any answer but "no such entry" (a folder that is a plain file, no access) means no
  // name here can be tried: fail at once with the reason.
  if (errno != ENOENT) return fail(ErrorKind::Io, os_error_text(errno));
  if (::rename(path.c_str(), aside.c_str()) != 0) return fail(ErrorKind::Io, os_error_text(errno));
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), 0600);
  warn(path_text(path) + " could not be used (" + why + "); moved it to " + path_text(aside));
  return {};
}

bool blank(std::string_view text) { return trim(text).empty(); }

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
  if (p.color_scheme) j["colorScheme"] = *p.color_scheme;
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

static Result<Json> read_tolva_object_for_write() {
  auto path = tolva_config_path();
  auto text = read_text_file(path);
  if (!text && text.error_kind() == ErrorKind::NotFound) return Json::object();
  std::string why;
  if (!text) {
    why = text.error();
  } else {
    auto parsed = parse_json(*text);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    if (!parsed) why = parsed.error();
    else why = "not a JSON object";
  }
  TOLVA_TRY(move_aside(path, why));
  return Json::object();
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
  // The folder first: when it cannot be made (a plain file holds its name) nothing below
  // could be written, and the reason is the folder's.
  if (auto r = create_tolva_dir(); !r) return fail(prefixed(texts.create_dir_prefix, r.error()));
  auto loaded = read_tolva_object_for_write();
  if (!loaded) return fail(prefixed(texts.write_prefix, loaded.error()));
  Json obj = std::move(*loaded);
  edit(obj);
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

namespace {

// Why a history path from the settings file is not used, or nothing when it may be. The
// file is read and replaced whole, so it must be the user's own: a regular file (or none
// yet) inside the home folder once "..", "." and links are resolved.
std::optional<std::string> history_path_refusal(const fs::path& p) {
  auto home = home_dir();
  if (!home || home->empty()) return "no home folder";
  if (!p.is_absolute()) return "not inside the home folder";
  std::error_code ec;
  auto real_home = fs::weakly_canonical(*home, ec);
  if (ec) return "no home folder";
  auto real = fs::weakly_canonical(p, ec);
  if (ec) return "not inside the home folder";
  auto h = real_home.begin();
  auto r = real.begin();
  for (; h != real_home.end(); ++h, ++r) {
    if (h->empty()) continue;
    if (r == real.end() || *r != *h) return "not inside the home folder";
  }
  if (r == real.end()) return "not a file";
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return "not a regular file";
  return std::nullopt;
}

}  // namespace

fs::path resolve_history_path(const Json& config) {
  std::string text = kDefaultHistoryPath;
  if (config.is_object()) {
    auto hp = config.find("historyPath");
    if (hp != config.end() && hp->is_string()) {
      auto t = trim(hp->get_ref<const std::string&>());
      if (!t.empty()) text = std::string(t);
    }
  }
  const fs::path default_path = tolva_dir() / "chat" / "history.json";
  if (text == kDefaultHistoryPath) return default_path;
  fs::path p(text);
  if (starts_with(text, "~/")) {
    if (auto h = home_dir()) p = *h / text.substr(2);
  }
  p = p.lexically_normal();
  if (auto why = history_path_refusal(p)) {
    // Every command resolves the path, some twice: one line per refused value is enough.
    static std::mutex mu;
    static std::set<std::string> warned;
    std::lock_guard lk(mu);
    if (warned.insert(text).second) warn("historyPath " + text + " is " + *why + "; using " + kDefaultHistoryPath);
    return default_path;
  }
  return p;
}

Result<void> ensure_history_file(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto r = create_private_dir(path.parent_path()); !r) return fail("failed to create parent dir: " + r.error());
  }
  // A dangling link counts as no file: it is replaced by a new one (writes never follow a
  // link out of the home folder or to nothing), so the history stays readable.
  if (!path_exists(path)) {
    if (auto r = write_file_atomic(path, "[]\n", kSecretFileMode); !r) return fail("failed to create history file: " + r.error());
  }
  return {};
}

Result<fs::path> init_runtime_config() {
  std::lock_guard lock(tolva_config_lock());
  if (auto r = create_tolva_dir(); !r) return fail("failed to create runtime dir: " + r.error());
  auto path = tolva_config_path();
  Json value = default_runtime_config();
  std::optional<std::string> on_disk;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // Bytes that are not UTF-8 make the file as unusable as broken JSON: it goes aside
    // like one, instead of failing every command that reads the settings for good.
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
      if (!parsed && !blank(*current)) {
        if (auto r = move_aside(history_path, parsed.error()); !r) return fail("failed to write migrated history: " + r.error());
      }
      if (auto r = write_file_atomic(history_path, pretty(*legacy, true), kSecretFileMode); !r) {
        return fail("failed to write migrated history: " + r.error());
      }
    }
  }
  value.erase("history");
  if (auto r = write_tolva_json(pretty(value, true), on_disk); !r) return fail("failed to write tolva.json: " + r.error());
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
    if (auto r = move_aside(tolva_config_path(), parsed.error()); !r) return fail("failed to rewrite broken tolva.json: " + r.error());
    if (auto r = write_tolva_json(pretty(def)); !r) return fail("failed to rewrite broken tolva.json: " + r.error());
    return def;
  }
  return normalize_runtime_config(std::move(*parsed));
}

namespace {

bool is_color_scheme(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::any_of(std::begin(kColorSchemes), std::end(kColorSchemes), [&](const char* c) { return s == c; });
}

}  // namespace

Result<UiPrefs> read_ui_prefs() {
  TOLVA_ASSIGN(Json cfg, read_runtime_config());
  UiPrefs prefs;
  prefs.theme = "purple";
  auto ui = cfg.find("ui");
  if (ui != cfg.end() && ui->is_object()) {
    if (auto t = ui->find("theme"); t != ui->end() && t->is_string()) prefs.theme = t->get<std::string>();
    if (auto s = ui->find("showCharacter"); s != ui->end() && s->is_boolean()) prefs.show_character = s->get<bool>();
    if (auto c = ui->find("colorScheme"); c != ui->end() && is_color_scheme(*c)) prefs.color_scheme = c->get<std::string>();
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
    if (!blank(*text)) {
      if (auto r = move_aside(path, parsed.error()); !r) return fail("failed to reset broken history file: " + r.error());
    }
    if (auto r = write_file_atomic(path, "[]\n", kSecretFileMode); !r) return fail("failed to reset broken history file: " + r.error());
    return std::vector<RuntimeMessage>{};
  }
  if (!parsed->is_array()) return std::vector<RuntimeMessage>{};
  // A second, strict pass: a record's own member given twice is an error here, not a
  // reason to reset; repeats inside `meta` or in members the record ignores are not.
  auto strict = parse_json_strict_members(*text, 2, {"role", "text", "meta", "ts"});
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
  if (auto r = write_file_atomic(path, pretty(arr, true), kSecretFileMode); !r) return fail("failed to write history file: " + r.error());
  // The conversation is the user's alone, whatever mode an older file had.
  make_file_private(path);
  return {};
}

Result<UiPrefs> read_tolva_config() { return read_ui_prefs(); }

Result<void> save_tolva_config(const std::string& theme, bool show_character,
                               const std::optional<std::string>& color_scheme) {
  if (color_scheme && !is_color_scheme(Json(*color_scheme)))
    return fail("invalid colorScheme `" + *color_scheme + "`: expected \"light\" or \"dark\"");
  std::lock_guard lock(tolva_config_lock());
  TOLVA_TRY(init_runtime_config());
  auto text = read_text_file(tolva_config_path());
  if (!text) return fail("failed to read tolva.json: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) {
    if (auto r = move_aside(tolva_config_path(), parsed.error()); !r) return fail("failed to write tolva.json: " + r.error());
  }
  Json obj = parsed ? std::move(*parsed) : default_runtime_config();
  if (!obj.is_object()) return fail("tolva.json is not an object");
  Json ui{{"theme", theme}, {"showCharacter", show_character}};
  if (color_scheme) {
    ui["colorScheme"] = *color_scheme;
  } else if (auto old = obj.find("ui"); old != obj.end() && old->is_object()) {
    // A caller that does not know the scheme must not make the panel forget it.
    if (auto c = old->find("colorScheme"); c != old->end() && is_color_scheme(*c)) ui["colorScheme"] = *c;
  }
  obj["ui"] = std::move(ui);
  if (auto r = write_tolva_json(pretty(obj, true)); !r) return fail("failed to write tolva.json: " + r.error());
  return {};
}

}  // namespace tolva
