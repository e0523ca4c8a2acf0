#include "local/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "local/openclaw_config.hpp"
#include "local/tool_runs.hpp"

extern char** environ;

namespace tolva {

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME")) return fs::path(h);
  if (const char* u = std::getenv("USERPROFILE")) return fs::path(u);
  return std::nullopt;
}

fs::path tolva_dir() {
  if (auto h = home_dir()) return *h / ".tolva";
  return fs::path(".") / ".tolva";
}

fs::path openclaw_shim_path() { return tolva_dir() / "bin" / "openclaw"; }

fs::path tolva_config_path() { return tolva_dir() / "tolva.json"; }

Result<void> ensure_tolva_dir() { return create_private_dir(tolva_dir()); }

std::optional<std::string> find_openclaw_bin() {
  auto shim = openclaw_shim_path();
  if (path_exists(shim)) return path_text(shim);
  const char* raw = std::getenv("PATH");
  std::string_view path_value = (raw && is_valid_utf8(raw)) ? std::string_view(raw) : std::string_view();
  std::size_t start = 0;
  while (start <= path_value.size()) {
    auto end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    auto piece = trim(path_value.substr(start, end - start));
    if (!piece.empty()) {
      auto candidate = fs::path(std::string(piece)) / "openclaw";
      if (path_exists(candidate)) return path_text(candidate);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string expand_home_text(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "~/") {
    if (auto h = home_dir()) return path_text(*h / std::string(text.substr(2)));
  }
  return std::string(text);
}

std::optional<std::string> config_path_from_output(std::string_view out) {
  std::optional<std::string_view> found;
  std::size_t lines = 0;
  std::string_view only;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    if (end == std::string_view::npos) end = out.size();
    auto line = trim(out.substr(start, end - start));
    if (!line.empty()) {
      ++lines;
      only = line;
      if (line.front() == '/' || line.starts_with("~/")) found = line;
    }
    start = end + 1;
  }
  if (found) return std::string(*found);
  if (lines == 1) return std::string(only);
  return std::nullopt;
}

namespace {

// What the tool's answer depends on: the tool's file and the process's environment.
struct ToolIdentity {
  std::string bin;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  // A rewrite in place can keep the size and restore the modification time; the change
  // time it cannot set back.
  std::int64_t ctime_ns = 0;
  std::size_t environment = 0;
  bool operator==(const ToolIdentity&) const = default;
};

std::size_t environment_hash() {
  std::size_t h = 0;
  for (char** e = environ; e && *e; ++e) h = h * 1000003u ^ std::hash<std::string_view>{}(std::string_view(*e));
  return h;
}

ToolIdentity identify(const std::string& bin) {
  ToolIdentity id;
  id.bin = bin;
  struct stat st {};
  if (::stat(bin.c_str(), &st) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id.ctime_ns = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }
  id.environment = environment_hash();
  return id;
}

struct Answer {
  ToolIdentity tool;
  std::string path;
  bool keep = false;  // the tool ran to its end, so the answer stands
};

struct ConfigPathCache {
  std::mutex mutex;
  std::optional<Answer> kept;
  // The last answer of any kind and how many asks have ended, for the callers that waited
  // while it was being asked.
  std::optional<Answer> last;
  std::uint64_t asks_done = 0;
  // One ask at a time: a channel of one slot, held while the tool runs.
  Channel<int> gate{scheduler().get_executor(), 1};
};

ConfigPathCache& config_path_cache() {
  static ConfigPathCache cache;
  return cache;
}

bool still_good(const Answer& a, const ToolIdentity& tool) { return a.keep && a.tool == tool && path_exists(a.path); }

Task<Answer> ask_tool(ToolIdentity tool, std::chrono::milliseconds timeout) {
  std::vector<std::string> args{"config", "file"};
  Answer a;
  auto r = co_await run_openclaw_tool(tool.bin, std::move(args), timeout, OutputMode::Discard);
  // An answer from a tool that ran to its end stands; one that could not start or did not
  // end in time is asked again next time.
  a.keep = r.ok();
  std::optional<std::string> text;
  if (r && r->success() && is_valid_utf8(r->out)) text = config_path_from_output(r->out);
  if (!text) {
    if (auto file = openclaw_config_file())
      text = path_text(*file);
    else
      text = "~/.openclaw/openclaw.json";
  }
  a.path = expand_home_text(*text);
  a.tool = std::move(tool);
  co_return a;
}

}  // namespace

Task<std::string> resolve_openclaw_config_path(std::string bin, std::chrono::milliseconds timeout) {
  auto& cache = config_path_cache();
  ToolIdentity tool = identify(bin);
  std::uint64_t asks_seen;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.kept && still_good(*cache.kept, tool)) co_return cache.kept->path;
    asks_seen = cache.asks_done;
  }
  co_await cache.gate.async_send(boost::system::error_code{}, 0, asio::use_awaitable);
  struct Release {
    ConfigPathCache& c;
    ~Release() {
      c.gate.try_receive([](boost::system::error_code, int) {});
    }
  } release{cache};
  {
    std::lock_guard lock(cache.mutex);
    // Someone asked while this caller waited: that answer is as good as a new one.
    if (cache.asks_done != asks_seen && cache.last && cache.last->tool == tool) co_return cache.last->path;
    if (cache.kept && still_good(*cache.kept, tool)) co_return cache.kept->path;
  }
  Answer a = co_await ask_tool(std::move(tool), timeout);
  std::lock_guard lock(cache.mutex);
  ++cache.asks_done;
  cache.last = a;
  if (a.keep)
    cache.kept = a;
  else
    cache.kept.reset();
  co_return a.path;
}

fs::path tolva_log_dir() {
  // XDG says a relative value is to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') return fs::path(state) / "Tolva";
  if (auto home = home_dir()) return *home / ".local" / "state" / "Tolva";
  return "/tmp/openclaw";
}

}  // namespace tolva
