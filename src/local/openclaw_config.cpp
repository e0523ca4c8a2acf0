#include "local/openclaw_config.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

enum class NameHolds { Nothing, SameText, Other };

// What a candidate name for the copy holds. Only a regular file that is no link is opened,
// and no more of it is read than tells whether it holds `text`: a name that is a link (to
// a user's file, to a file of many gigabytes), a fifo or a folder is passed over, never
// followed and never taken for the copy.
NameHolds name_holds(const fs::path& name, std::string_view text) {
  struct stat st {};
  // Not there, or the folder cannot be looked into: the copy's creation tells which.
  if (::lstat(name.c_str(), &st) != 0) return NameHolds::Nothing;
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) != text.size()) return NameHolds::Other;
  // Swapped for something else since the look above: the open refuses a link and does not
  // wait on a fifo, and the descriptor is asked again.
  Fd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return NameHolds::Other;
  std::string kept(text.size() + 1, '\0');
  std::size_t got = 0;
  while (got < kept.size()) {
    ssize_t n = ::read(fd.get(), kept.data() + got, kept.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NameHolds::Other;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(kept.data(), got) == text ? NameHolds::SameText : NameHolds::Other;
}

// The text under a name nothing holds: written to a temporary file beside it, then moved
// there by a step that fails when the name was taken meanwhile, so no file (and no file a
// link points to) is ever overwritten. False with errno EEXIST when the name was taken.
Result<bool> create_copy(const fs::path& copy, std::string_view text) {
  std::string tmp = copy.string() + ".tmp-XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  auto drop = [&] { ::unlink(tmp.c_str()); };
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
    const int err = errno;
    drop();
    return fail(os_error_text(err));
  }
  fd.reset();
  int moved = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE);
  if (moved != 0 && errno != EEXIST) {
    // A file system without the no-replace rename: a hard link fails on a taken name too.
    moved = ::link(tmp.c_str(), copy.c_str());
    const int err = errno;
    drop();
    errno = err;
  }
  if (moved != 0) {
    const int err = errno;
    drop();
    if (err == EEXIST) return false;
    return fail(os_error_text(err));
  }
  return true;
}

struct NoticeBoard {
  std::mutex mu;
  std::vector<Json5CopyNotice> pending;
  // Copies made for a rewrite that then failed: the next rewrite that finds one is the one
  // that tells.
  std::set<std::string> untold;
  std::map<std::uint64_t, std::function<void(const Json5CopyNotice&)>> listeners;
  std::uint64_t next_id = 1;
};

NoticeBoard& notice_board() {
  static NoticeBoard board;
  return board;
}

struct KeptCopy {
  std::optional<fs::path> path;
  bool made = false;
};

Result<KeptCopy> keep_original(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return KeptCopy{};
  auto text = read_file(path);
  if (!text) return fail(ErrorKind::Io, "failed to read " + path_text(path) + ": " + text.error());
  if (is_valid_utf8(*text) && parse_json(*text)) return KeptCopy{};
  for (int n = 0;; ++n) {
    fs::path copy = path;
    copy += n == 0 ? std::string(".json5.bak") : ".json5." + std::to_string(n) + ".bak";
    switch (name_holds(copy, *text)) {
      case NameHolds::SameText: {
        auto& b = notice_board();
        std::lock_guard lk(b.mu);
        return KeptCopy{copy, b.untold.contains(path_text(copy))};
      }
      case NameHolds::Other: continue;
      case NameHolds::Nothing: break;
    }
    auto made = create_copy(copy, *text);
    if (!made)
      return fail(ErrorKind::Io, "failed to keep " + path_text(path) + " as " + path_text(copy) + ": " + made.error());
    if (!*made) continue;
    write_stderr_line("warning: " + path_text(path) +
                      " was written in JSON5 (comments and the like); it is rewritten as JSON and its text kept in " +
                      path_text(copy));
    {
      auto& b = notice_board();
      std::lock_guard lk(b.mu);
      b.untold.insert(path_text(copy));
    }
    return KeptCopy{copy, true};
  }
}

// Only once the new text is in place: a rewrite that failed left the file as it was, and
// the next one, finding the copy kept already, would otherwise never tell.
void announce(const fs::path& file, const KeptCopy& kept) {
  if (!kept.made || !kept.path) return;
  Json5CopyNotice notice{path_text(file), path_text(*kept.path)};
  std::vector<std::function<void(const Json5CopyNotice&)>> listeners;
  {
    auto& b = notice_board();
    std::lock_guard lk(b.mu);
    b.untold.erase(notice.copy);
    b.pending.push_back(notice);
    for (const auto& [id, fn] : b.listeners) listeners.push_back(fn);
  }
  for (const auto& fn : listeners) fn(notice);
}

}  // namespace

Result<std::optional<fs::path>> keep_json5_original(const fs::path& path) {
  TOLVA_ASSIGN(KeptCopy kept, keep_original(path));
  return std::move(kept.path);
}

Result<void> write_openclaw_text(const fs::path& path, std::string_view bytes) {
  TOLVA_ASSIGN(KeptCopy kept, keep_original(path));
  TOLVA_TRY(write_file_atomic(path, bytes, kSecretFileMode));
  announce(path, kept);
  return {};
}

void to_json(OrderedJson& j, const Json5CopyNotice& n) {
  j = OrderedJson::object();
  j["file"] = n.file;
  j["copy"] = n.copy;
}

Result<std::vector<Json5CopyNotice>> take_json5_copy_notices() {
  auto& b = notice_board();
  std::lock_guard lk(b.mu);
  return std::exchange(b.pending, {});
}

std::uint64_t listen_json5_copy_notices(std::function<void(const Json5CopyNotice&)> fn) {
  auto& b = notice_board();
  std::lock_guard lk(b.mu);
  const auto id = b.next_id++;
  b.listeners.emplace(id, std::move(fn));
  return id;
}

void unlisten_json5_copy_notices(std::uint64_t id) {
  auto& b = notice_board();
  std::lock_guard lk(b.mu);
  b.listeners.erase(id);
}

Result<void> write_openclaw_document(const fs::path& path, const Json& doc, bool final_line_feed) {
  TOLVA_ASSIGN(KeptCopy kept, keep_original(path));
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!dir.empty() && !fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(ErrorKind::Io, "failed to create " + path_text(dir) + ": " + ec.message());
    fs::permissions(dir, fs::perms::owner_all, ec);
  }
  auto r = write_file_atomic(path, final_line_feed ? pretty(doc) + "\n" : pretty(doc), kSecretFileMode);
  if (!r) return fail(ErrorKind::Io, "failed to write " + path_text(path) + ": " + r.error());
  announce(path, kept);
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
