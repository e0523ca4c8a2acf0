#include "local/chat_history.hpp"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>

#include "core/files.hpp"
#include "core/diagnostics.hpp"
#include "core/text.hpp"
#include "local/move_aside.hpp"
#include "local/paths.hpp"
#include "local/tolva_config.hpp"

namespace tolva {

namespace {

void warn(const std::string& line) { write_stderr_line("warning: " + line); }

bool blank(std::string_view text) { return trim(text).empty(); }

Result<Json> object_or_error(const Json& v, const char* name) {
  if (!v.is_object()) return fail(type_mismatch(v, std::string("struct ") + name));
  return v;
}

}  // namespace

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

namespace {

// Why a history path from the tolva config is not used, or nothing when it may be. The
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
    if (auto r = write_file_atomic(path, "[]\n", kSecretFileMode); !r)
      return fail("failed to create history file: " + r.error());
  }
  return {};
}

Result<std::vector<RuntimeMessage>> load_runtime_history() {
  TOLVA_ASSIGN(Json cfg, read_tolva_config_object());
  auto path = resolve_history_path(cfg);
  TOLVA_TRY(ensure_history_file(path));
  auto text = read_text_file(path);
  if (!text) return fail("failed to read history file: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) {
    if (!blank(*text)) {
      if (auto r = move_aside(path, parsed.error()); !r)
        return fail("failed to reset broken history file: " + r.error());
    }
    if (auto r = write_file_atomic(path, "[]\n", kSecretFileMode); !r)
      return fail("failed to reset broken history file: " + r.error());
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
  TOLVA_ASSIGN(Json cfg, read_tolva_config_object());
  auto path = resolve_history_path(cfg);
  TOLVA_TRY(ensure_history_file(path));
  OrderedJson arr = OrderedJson::array();
  for (const auto& m : history) arr.push_back(m);
  if (auto r = write_file_atomic(path, pretty(arr, true), kSecretFileMode); !r)
    return fail("failed to write history file: " + r.error());
  // The conversation is the user's alone, whatever mode an older file had.
  make_file_private(path);
  return {};
}

}  // namespace tolva
