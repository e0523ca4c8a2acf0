#include "agent/heartbeat.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

constexpr const char* kLogDir = "/tmp/openclaw";

bool is_log_name(const std::string& name) {
  // Extension "log" after the last dot, and a stem that begins "openclaw-".
  auto dot = name.rfind('.');
  if (dot == std::string::npos || name.substr(dot + 1) != "log") return false;
  return name.substr(0, dot).rfind("openclaw-", 0) == 0;
}

// The end of a regular file, at most `max` bytes, cut after its first line feed when the
// cut fell inside a line. Nothing for anything but a regular file (a FIFO would block, a
// device would never end) or one that cannot be read.
std::optional<std::string> read_tail(int dir_fd, const std::string& name, std::size_t max) {
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t start = size > max ? size - max : 0;
  std::string out;
  out.resize(size - start);
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  if (start > 0) {
    auto nl = out.find('\n');
    out.erase(0, nl == std::string::npos ? out.size() : nl + 1);
  }
  return out;
}

}  // namespace

void to_json(OrderedJson& j, const HeartbeatLogEntry& e) {
  j = OrderedJson::object();
  j["time"] = e.time;
  j["label"] = e.label;
  j["ok"] = e.ok;
}

std::optional<HeartbeatLogEntry> heartbeat_entry(std::string_view raw) {
  auto line = trim(raw);
  if (line.empty() || line.front() != '{' || line.find("gateway/heartbeat") == std::string_view::npos)
    return std::nullopt;
  auto doc = parse_json(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto msg = doc->find("2");
  if (msg == doc->end() || !msg->is_string() || msg->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& message = msg->get_ref<const std::string&>();

  HeartbeatLogEntry e;
  if (auto t = doc->find("time"); t != doc->end() && t->is_string()) {
    e.time = t->get<std::string>();
  } else if (auto meta = doc->find("_meta"); meta != doc->end() && meta->is_object()) {
    if (auto d = meta->find("date"); d != meta->end() && d->is_string()) e.time = d->get<std::string>();
  }
  e.label = "心跳 \u00b7 " + message;
  e.ok = message.find("fail") == std::string::npos && message.find("error") == std::string::npos &&
         message.find("timeout") == std::string::npos;
  return e;
}

Result<std::vector<HeartbeatLogEntry>> list_heartbeat_logs_in(const std::filesystem::path& dir, std::uint64_t limit,
                                                              std::size_t tail_bytes) {
  std::vector<HeartbeatLogEntry> out;
  // The folder lies in a world-writable place: anyone could have made it, or put a link
  // there, before the gateway ran. Only a real folder of our own is read.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return out;
    return fail("failed to read " + path_text(dir) + ": " + os_error_text(errno));
  }
  if (S_ISLNK(st.st_mode) || (S_ISDIR(st.st_mode) && st.st_uid != ::geteuid())) return out;

  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return fail("failed to read " + path_text(dir) + ": " + os_error_text(errno));
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    int err = errno;
    ::close(dir_fd);
    return fail("failed to read " + path_text(dir) + ": " + os_error_text(err));
  }
  std::vector<std::string> names;
  while (dirent* ent = ::readdir(d)) {
    std::string name = ent->d_name;
    if (is_log_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), std::greater<>());

  for (const auto& name : names) {
    auto text = read_tail(::dirfd(d), name, tail_bytes);
    if (!text || !is_valid_utf8(*text)) continue;
    std::vector<std::string_view> lines;
    std::string_view rest = *text;
    for (;;) {
      auto nl = rest.find('\n');
      if (nl == std::string_view::npos) {
        lines.push_back(rest);
        break;
      }
      lines.push_back(rest.substr(0, nl));
      rest.remove_prefix(nl + 1);
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      auto e = heartbeat_entry(*it);
      if (!e) continue;
      out.push_back(std::move(*e));
      if (out.size() >= limit) break;
    }
    if (out.size() >= limit) break;
  }
  ::closedir(d);
  return out;
}

Task<Result<std::vector<HeartbeatLogEntry>>> list_heartbeat_logs(std::optional<std::uint64_t> limit) {
  const std::uint64_t n = limit.value_or(kDefaultHeartbeatLimit);
  // The folder is read on the blocking pool: a large log must not hold the caller's thread.
  auto job = [n] { return list_heartbeat_logs_in(kLogDir, n); };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace tolva
