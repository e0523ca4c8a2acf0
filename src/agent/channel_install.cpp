#include "agent/channel_install.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

constexpr char kEsc = '\x1b';

// Length of the UTF-8 character starting at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, s.size() - i);
}

bool whitespace_at(std::string_view s, std::size_t i) {
  const auto rest = s.substr(i);
  return trim_start(rest).data() != rest.data();
}

std::string exit_text(const ProcessResult& r) {
  // The code as the debug form of an optional: Some(2), or None when a signal ended it.
  return r.exit_code ? "Some(" + std::to_string(*r.exit_code) + ")" : std::string("None");
}

// A python3 that answers "--version" is handed to the installers so that they write the
// gateway's files with a known interpreter.
Task<std::optional<std::string>> probe_python(const NpxSetup& setup) {
  for (const auto& cand : setup.python_candidates) {
    if (!path_exists(cand)) continue;
    ProcessOptions opts;
    opts.argv = {cand, "--version"};
    opts.stdout_mode = OutputMode::Discard;
    opts.stderr_mode = OutputMode::Discard;
    opts.timeout = setup.probe_timeout;
    auto r = co_await run_process(std::move(opts));
    if (r && r->success() && !r->timed_out) co_return cand;
  }
  co_return std::nullopt;
}

// The installation running now, if any. A new one or a reset stops it first: two
// installers writing the gateway's configuration at once, or a reset under a running one,
// would leave it in a state neither meant.
struct RunningInstall {
  std::shared_ptr<ProcessStopper> stopper = std::make_shared<ProcessStopper>();
  std::atomic<int> ended_by{-1};  // a ChannelInstallEnd once something else ended it
};

struct Running {
  std::mutex mu;
  std::shared_ptr<RunningInstall> install;
};

Running& running() {
  static Running r;
  return r;
}

// How long a stopped run may take to let go: the kill's own grace plus the reading grace.
constexpr auto kStopWait = std::chrono::seconds(5);

std::shared_ptr<RunningInstall> take_running() {
  auto& r = running();
  std::lock_guard lk(r.mu);
  return std::exchange(r.install, nullptr);
}

Task<void> stop_and_wait(std::shared_ptr<RunningInstall> run, ChannelInstallEnd why) {
  if (!run) co_return;
  int none = -1;
  run->ended_by.compare_exchange_strong(none, static_cast<int>(why));
  run->stopper->stop();
  const auto until = std::chrono::steady_clock::now() + kStopWait;
  while (!run->stopper->finished() && std::chrono::steady_clock::now() < until)
    co_await sleep_for(std::chrono::milliseconds(20));
}

// The error of a run that something else ended; nothing for one that ended by itself.
std::optional<std::string> ended_text(const RunningInstall& run) {
  switch (run.ended_by.load()) {
    case static_cast<int>(ChannelInstallEnd::Superseded): return std::string(kInstallSupersededText);
    case static_cast<int>(ChannelInstallEnd::Reset): return std::string(kInstallResetText);
    default: return std::nullopt;
  }
}

}  // namespace

Task<void> end_running_channel_install(ChannelInstallEnd why) { co_await stop_and_wait(take_running(), why); }

void to_json(OrderedJson& j, const ChannelInstallLine& l) {
  j = OrderedJson::object();
  j["line"] = l.line;
  j["qr_url"] = l.qr_url ? OrderedJson(*l.qr_url) : OrderedJson(nullptr);
}

std::optional<std::vector<std::string>> channel_installer_args(std::string_view channel) {
  if (channel == "feishu") return std::vector<std::string>{"-y", "@larksuite/openclaw-lark", "install"};
  if (channel == "wechat")
    return std::vector<std::string>{"-y", "@tencent-weixin/openclaw-weixin-cli@latest", "install"};
  return std::nullopt;
}

std::string strip_terminal_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != kEsc) {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char kind = s[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      i = j < s.size() ? j + 1 : s.size();
    } else if (kind == ']') {
      std::size_t j = i + 2;
      while (j < s.size() && s[j] != '\x07' && !(s[j] == kEsc && j + 1 < s.size() && s[j + 1] == '\\')) ++j;
      if (j >= s.size())
        i = s.size();
      else
        i = s[j] == '\x07' ? j + 1 : j + 2;
    } else {
      i += 1 + char_len(s, i + 1);
    }
  }
  return out;
}

std::optional<std::string> first_https_link(std::string_view line) {
  const auto start = line.find("https://");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = start;
  while (end < line.size()) {
    const char c = line[end];
    if (c == '"' || c == '\'' || c == ')' || c == ']' || whitespace_at(line, end)) break;
    end += char_len(line, end);
  }
  return std::string(line.substr(start, end - start));
}

std::optional<ChannelInstallLine> channel_install_line(std::string_view raw) {
  std::string cleaned = strip_terminal_escapes(utf8_lossy(raw));
  const auto shown = trim(cleaned);
  if (shown.empty() || shown == "y" || shown == "Y") return std::nullopt;
  ChannelInstallLine l;
  l.qr_url = first_https_link(cleaned);
  l.line = std::move(cleaned);
  return l;
}

void handle_channel_install_line(const InstallMessageSink& sink, std::string_view raw) {
  if (auto l = channel_install_line(raw); l && sink) sink(OrderedJson(*l));
}

std::string channel_installer_path(std::string_view path, std::string_view tolva_bin) {
  std::string front;
  for (std::string_view dir : {tolva_bin, std::string_view("/opt/homebrew/bin"), std::string_view("/usr/local/bin")}) {
    if (path.find(dir) != std::string_view::npos) continue;
    if (!front.empty()) front += ':';
    front += dir;
  }
  if (front.empty()) return std::string(path);
  return front + ":" + std::string(path);
}

Task<Result<void>> install_channel_via(NpxSetup setup, std::string channel, InstallMessageSink sink) {
  auto npx = find_npx(setup, NpxPathSearch::Executable);
  if (!npx) co_return fail("npx 未找到，请先完成 Step 1 安装 OpenClaw（包含 Node.js）");
  auto args = channel_installer_args(channel);
  if (!args) co_return fail("不支持的通道: " + channel);

  auto mine = std::make_shared<RunningInstall>();
  std::shared_ptr<RunningInstall> earlier;
  {
    auto& r = running();
    std::lock_guard lk(r.mu);
    earlier = std::exchange(r.install, mine);
  }
  co_await stop_and_wait(std::move(earlier), ChannelInstallEnd::Superseded);
  struct LetGo {
    std::shared_ptr<RunningInstall> mine;
    ~LetGo() {
      auto& r = running();
      std::lock_guard lk(r.mu);
      if (r.install == mine) r.install.reset();
    }
  } let_go{mine};
  // Superseded or reset while the earlier run was let go: nothing of this one starts.
  if (auto ended = ended_text(*mine)) co_return fail(*ended);

  std::string announced = "$ npx";
  for (const auto& a : *args) announced += " " + a;
  if (sink) sink(OrderedJson(ChannelInstallLine{announced, std::nullopt}));

  ProcessOptions opts;
  opts.argv = {*npx};
  opts.argv.insert(opts.argv.end(), args->begin(), args->end());
  opts.env = {
      {"PATH", channel_installer_path(path_variable_text(), path_text(tolva_dir() / "bin"))},
      {"FORCE_COLOR", "0"},
      {"NO_COLOR", "1"},
      {"CI", "false"},
      {"TERM", "dumb"},
      {"COLUMNS", "100"},
      {"LINES", "40"},
      {"npm_config_registry", setup.registry},
      {"OPENCLAW_TRUSTED_PLUGINS", "openclaw-weixin,openclaw-lark"},
  };
  if (auto python = co_await probe_python(setup)) opts.env["OPENCLAW_PINNED_WRITE_PYTHON"] = *python;
  opts.stdin_mode = StdinMode::Pipe;
  opts.stdin_data = std::string(kInstallerAnswers);
  opts.stdout_mode = OutputMode::Lines;
  opts.stderr_mode = OutputMode::Lines;
  // Called in read order for both streams, one line at a time.
  opts.on_line = [sink](std::string_view line, bool) { handle_channel_install_line(sink, line); };
  opts.timeout = setup.channel_install_timeout;
  opts.exit_grace = setup.exit_grace;
  opts.stopper = mine->stopper;

  auto r = co_await run_process(std::move(opts));
  if (auto ended = ended_text(*mine)) co_return fail(*ended);
  if (!r) co_return fail("启动安装进程失败: " + r.error());
  if (r->success()) co_return Result<void>{};
  co_return fail("退出码 " + exit_text(*r));
}

Task<Result<void>> install_channel(std::string channel, InstallMessageSink sink) {
  co_return co_await install_channel_via(default_npx_setup(), std::move(channel), std::move(sink));
}

}  // namespace tolva
