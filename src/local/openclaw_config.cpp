#include "local/openclaw_config.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/diagnostics.hpp"
#include "core/files.hpp"
#include "core/json5.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// The documents hold the gateway token and the providers' API keys: every value under a
// member named like a credential is remembered, so no log line can carry it.
void remember_credentials(const Json& v) {
  if (v.is_array()) {
    for (const auto& e : v) remember_credentials(e);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string k = it.key();
    std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::tolower(c); });
    bool credential = k == "key" || k.ends_with("key") || k.find("token") != std::string::npos ||
                      k.find("secret") != std::string::npos || k.find("password") != std::string::npos;
    if (credential && it->is_string())
      remember_secret(it->get_ref<const std::string&>());
    else
      remember_credentials(*it);
  }
}

}  // namespace

std::optional<fs::path> openclaw_home() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".openclaw";
}

std::optional<fs::path> openclaw_config_file() {
  auto dir = openclaw_home();
  if (!dir) return std::nullopt;
  return *dir / "openclaw.json";
}

Result<Json> parse_openclaw_text(std::string_view text) {
  // Most files are plain JSON, which the JSON reader takes fastest.
  if (auto doc = parse_json(text)) return doc;
  return parse_json5(text);
}

std::recursive_mutex& openclaw_docs_lock() {
  static std::recursive_mutex mu;
  return mu;
}

Result<Json> read_openclaw_document(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail(ErrorKind::Io, "failed to read " + path_text(path) + ": " + ec.message());
    return Json::object();
  }
  auto text = read_file(path);
  if (!text) return fail(ErrorKind::Io, "failed to read " + path_text(path) + ": " + text.error());
  auto doc = parse_openclaw_text(*text);
  if (!doc) return fail(ErrorKind::Parse, "failed to parse " + path_text(path) + ": " + doc.error());
  if (!doc->is_object()) return fail(ErrorKind::Parse, "failed to parse " + path_text(path) + ": not a JSON object");
  remember_credentials(*doc);
  return std::move(*doc);
}

Result<std::optional<fs::path>> keep_json5_original(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::optional<fs::path>();
  auto text = read_file(path);
  if (!text) return fail(ErrorKind::Io, "failed to read " + path_text(path) + ": " + text.error());
  if (is_valid_utf8(*text) && parse_json(*text)) return std::optional<fs::path>();
  for (int n = 0;; ++n) {
    fs::path copy = path;
    copy += n == 0 ? std::string(".json5.bak") : ".json5." + std::to_string(n) + ".bak";
    if (fs::exists(copy, ec) || fs::is_symlink(copy, ec)) {
      // The same text kept before is kept already.
      if (auto kept = read_file(copy); kept && *kept == *text) return std::optional<fs::path>(copy);
      continue;
    }
    if (auto w = write_file_atomic(copy, *text, kSecretFileMode); !w)
      return fail(ErrorKind::Io, "failed to keep " + path_text(path) + " as " + path_text(copy) + ": " + w.error());
    write_stderr_line("warning: " + path_text(path) +
                      " was written in JSON5 (comments and the like); it is rewritten as JSON and its text kept in " +
                      path_text(copy));
    return std::optional<fs::path>(copy);
  }
}

Result<void> write_openclaw_document(const fs::path& path, const Json& doc, bool final_line_feed) {
  TOLVA_TRY(keep_json5_original(path));
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!dir.empty() && !fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(ErrorKind::Io, "failed to create " + path_text(dir) + ": " + ec.message());
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  auto r = write_file_atomic(path, final_line_feed ? pretty(doc) + "\n" : pretty(doc), kSecretFileMode);
  if (!r) return fail(ErrorKind::Io, "failed to write " + path_text(path) + ": " + r.error());
  return {};
}

Result<void> edit_openclaw_document(const fs::path& path, bool final_line_feed,
                                    const std::function<bool(Json& doc)>& edit) {
  std::lock_guard lk(openclaw_docs_lock());
  TOLVA_ASSIGN(Json doc, read_openclaw_document(path));
  if (!edit(doc)) return {};
  return write_openclaw_document(path, doc, final_line_feed);
}

Result<std::optional<std::string>> read_gateway_token_checked() {
  const std::optional<std::string> none;
  auto path = openclaw_config_file();
  if (!path) return none;
  TOLVA_ASSIGN(Json doc, read_openclaw_document(*path));
  const Json* t = &doc;
  for (const char* key : {"gateway", "auth", "token"}) {
    if (!t->is_object()) return none;
    auto it = t->find(key);
    if (it == t->end()) return none;
    t = &*it;
  }
  if (!t->is_string()) return none;
  std::string token = t->get<std::string>();
  if (token.empty()) return none;
  remember_secret(token);
  return std::optional<std::string>(std::move(token));
}

std::optional<std::string> read_gateway_token() {
  auto token = read_gateway_token_checked();
  return token ? std::move(*token) : std::nullopt;
}

}  // namespace tolva
