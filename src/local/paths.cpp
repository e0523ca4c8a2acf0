#include "local/paths.hpp"

#include <cstdlib>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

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

Task<std::string> resolve_openclaw_config_path(std::string bin, std::chrono::milliseconds timeout) {
  ProcessOptions opts;
  opts.argv = {bin, "config", "file"};
  opts.stdin_mode = StdinMode::Null;
  opts.stderr_mode = OutputMode::Discard;
  opts.timeout = timeout;
  std::string text;
  auto r = co_await run_process(std::move(opts));
  if (r && r->success() && !r->timed_out && is_valid_utf8(r->out)) {
    text = std::string(trim(r->out));
  }
  if (text.empty()) {
    if (auto h = home_dir())
      text = path_text(*h / ".openclaw" / "openclaw.json");
    else
      text = "~/.openclaw/openclaw.json";
  }
  co_return expand_home_text(text);
}

fs::path tolva_log_dir() {
  // XDG says a relative value is to be ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
    return fs::path(state) / "Tolva";
  if (auto home = home_dir()) return *home / ".local" / "state" / "Tolva";
  return "/tmp/openclaw";
}

}  // namespace tolva
