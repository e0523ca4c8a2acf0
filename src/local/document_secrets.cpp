#include "local/document_secrets.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/secrets.hpp"
#include "core/text.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// Larger files are not credential documents; reading one whole on every change would be
// the cost of a file someone linked there.
constexpr off_t kMaxDocumentBytes = 16 * 1024 * 1024;

bool ends_with_folded(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = name[name.size() - word.size() + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// A member whose value is a credential: one named like a secret, or a key ("key",
// "apiKey", "privateKey"...); a name for a file or a path holds where one is, not it.
bool is_credential_member(std::string_view name) {
  if (ends_with_folded(name, "file") || ends_with_folded(name, "path")) return false;
  return is_secret_name(name) || ends_with_folded(name, "key");
}

void collect(const Json& v, std::vector<std::string>& out) {
  if (v.is_array()) {
    for (const auto& e : v) collect(e, out);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (is_credential_member(it.key())) {
      if (it->is_string()) {
        out.push_back(it->get<std::string>());
        continue;
      }
      if (it->is_array()) {
        for (const auto& e : *it)
          if (e.is_string()) out.push_back(e.get<std::string>());
        continue;
      }
    }
    collect(*it, out);
  }
}

// For a text that does not parse (a file half-written, or mistyped by hand): every quoted
// value after a credential member's name, as far as it can be told.
void collect_loosely(std::string_view t, std::vector<std::string>& out) {
  for (std::size_t colon = t.find(':'); colon != std::string_view::npos; colon = t.find(':', colon + 1)) {
    std::size_t j = colon;
    while (j > 0 && (t[j - 1] == ' ' || t[j - 1] == '\t')) --j;
    if (j > 0 && (t[j - 1] == '"' || t[j - 1] == '\'')) --j;
    const std::size_t name_end = j;
    while (j > 0 && (std::isalnum(static_cast<unsigned char>(t[j - 1])) || t[j - 1] == '_' || t[j - 1] == '$' ||
                     t[j - 1] == '-'))
      --j;
    if (j == name_end || !is_credential_member(t.substr(j, name_end - j))) continue;
    std::size_t v = colon + 1;
    while (v < t.size() && (t[v] == ' ' || t[v] == '\t')) ++v;
    if (v >= t.size() || (t[v] != '"' && t[v] != '\'')) continue;
    const char quote = t[v];
    std::string value;
    std::size_t k = v + 1;
    for (; k < t.size() && t[k] != quote && t[k] != '\n'; ++k) {
      if (t[k] == '\\' && k + 1 < t.size()) ++k;
      value.push_back(t[k]);
    }
    if (k < t.size() && t[k] == quote) out.push_back(std::move(value));
  }
}

// What tells a file's version apart without reading it.
struct Identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return Identity{true,
                  st.st_dev,
                  st.st_ino,
                  st.st_size,
                  static_cast<long>(st.st_mtim.tv_sec),
                  st.st_mtim.tv_nsec,
                  static_cast<long>(st.st_ctim.tv_sec),
                  st.st_ctim.tv_nsec};
}

struct Watched {
  std::mutex mu;
  // What the paths below were made from: the environment they depend on.
  std::string env_key;
  std::vector<fs::path> documents;  // openclaw.json (the one named by the environment first), tolva.json
  fs::path agents_dir;
  Identity agents_identity;
  std::vector<fs::path> profiles;  // agents/<id>/agent/auth-profiles.json, as last listed
  // Every document's identity when the list was read.
  std::vector<Identity> seen;
  SecretList list = std::make_shared<const std::vector<std::string>>();
  // The folders that hold the documents, watched: while none has changed since the list
  // was made, the list stands without a look at the files. Without a watch (none to be had,
  // a document that is a link to elsewhere) every text looks at them.
  int notify_fd = -1;
  bool watching = false;
};

Watched& watched() {
  static Watched* w = new Watched();  // never destroyed: the loggers outlive exit handlers
  return *w;
}

std::string env_key() {
  std::string key;
  for (const char* name : {"HOME", "USERPROFILE", "OPENCLAW_CONFIG_PATH"}) {
    const char* v = std::getenv(name);
    key += v ? v : "\x01";  // unset is not empty
    key += '\0';
  }
  return key;
}

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// Whether anything happened in a watched folder since the watches were set (or the last
// look). An error counts as a change.
bool changes_pending(Watched& w) {
  char buf[4096];
  const ssize_t n = ::read(w.notify_fd, buf, sizeof buf);
  return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// New watches on the folders of the documents and of the agents; set before the files are
// looked at, so that a change while they are read is heard. Under the lock.
void watch_folders(Watched& w) {
  if (w.notify_fd >= 0) ::close(w.notify_fd);
  w.notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  w.watching = w.notify_fd >= 0;
  if (!w.watching) return;
  const auto watch = [&](const fs::path& dir) {
    return !dir.empty() && ::inotify_add_watch(w.notify_fd, dir.c_str(), kWatchMask) >= 0;
  };
  // A folder not there yet is watched for from the one above it.
  for (const auto& d : w.documents)
    if (!watch(d.parent_path()) && !watch(d.parent_path().parent_path())) w.watching = false;
  if (!w.agents_dir.empty()) (void)watch(w.agents_dir);
}

// Brought up to date with the environment and the agents folder: a new agent's folder
// changes the agents folder, and a profile written into an existing one is a path already
// looked at. Under the lock.
void refresh_paths(Watched& w) {
  if (std::string key = env_key(); key != w.env_key) {
    w.env_key = std::move(key);
    w.documents.clear();
    if (const char* env = std::getenv("OPENCLAW_CONFIG_PATH"); env && *env) {
      std::string p(trim(env));
      if (!p.empty()) w.documents.emplace_back(p);
    }
    if (auto config = openclaw_config_file()) w.documents.push_back(*config);
    w.documents.push_back(tolva_config_path());
    auto home = openclaw_home();
    w.agents_dir = home ? *home / "agents" : fs::path();
    w.agents_identity = Identity{};
    w.profiles.clear();
  }
  if (w.agents_dir.empty()) return;
  const Identity now = identity_of(w.agents_dir);
  if (now == w.agents_identity) return;
  w.agents_identity = now;
  w.profiles.clear();
  if (!now.exists) return;
  std::error_code ec;
  for (fs::directory_iterator it(w.agents_dir, ec), end; !ec && it != end; it.increment(ec))
    w.profiles.push_back(it->path() / "agent" / "auth-profiles.json");
  std::sort(w.profiles.begin(), w.profiles.end());
}

// The agents' folders, and whether a watch can stand for the files: a document that is a
// link may change where the link leads, which no watch here hears.
void watch_agents(Watched& w) {
  if (!w.watching) return;
  for (const auto& p : w.profiles) {
    (void)::inotify_add_watch(w.notify_fd, p.parent_path().parent_path().c_str(), kWatchMask);
    (void)::inotify_add_watch(w.notify_fd, p.parent_path().c_str(), kWatchMask);
  }
  for (const auto* list : {&w.documents, &w.profiles})
    for (const auto& p : *list) {
      struct stat st {};
      if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) w.watching = false;
    }
}

void read_into(const fs::path& p, const Identity& id, std::vector<std::string>& out) {
  if (!id.exists || id.size > kMaxDocumentBytes) return;
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return;
  auto text = read_file(p);
  if (!text) return;
  auto found = document_secrets(*text);
  out.insert(out.end(), found.begin(), found.end());
}

// Asked for every filtered text: one read of the watch when nothing changed, else a look
// at every file (a stat call each) and a read of those that changed.
SecretList current_document_secrets() {
  auto& w = watched();
  std::lock_guard lk(w.mu);
  if (w.watching && env_key() == w.env_key && !changes_pending(w)) return w.list;
  refresh_paths(w);
  watch_folders(w);
  w.agents_identity = Identity{};  // listed again, now that the watch hears its changes
  refresh_paths(w);
  watch_agents(w);
  std::vector<Identity> now;
  now.reserve(w.documents.size() + w.profiles.size() + 1);
  for (const auto& p : w.documents) now.push_back(identity_of(p));
  for (const auto& p : w.profiles) now.push_back(identity_of(p));
  now.push_back(w.agents_identity);  // another listing of the same count of files
  if (now == w.seen) return w.list;
  std::vector<std::string> secrets;
  std::size_t k = 0;
  for (const auto& p : w.documents) read_into(p, now[k++], secrets);
  for (const auto& p : w.profiles) read_into(p, now[k++], secrets);
  w.seen = std::move(now);
  w.list = std::make_shared<const std::vector<std::string>>(std::move(secrets));
  return w.list;
}

}  // namespace

std::vector<std::string> document_secrets(std::string_view text) {
  std::vector<std::string> out;
  if (auto doc = parse_openclaw_text(text))
    collect(*doc, out);
  else
    collect_loosely(text, out);
  return out;
}

void watch_document_secrets() { register_secret_source("documents", current_document_secrets); }

}  // namespace tolva
