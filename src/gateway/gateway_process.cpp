#include "gateway/gateway_process.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/secrets.hpp"
#include "core/text.hpp"
#include "gateway/node_layout.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

namespace fs = std::filesystem;

// The kernel marks a process that has begun to exit (PF_EXITING); its memory, and with it
// its arguments, can be gone while it still holds its sockets.
constexpr unsigned long kExitingFlag = 0x4;
// Enough of the end of the standard error for its last lines.
constexpr off_t kStderrTailBytes = 64 * 1024;

struct Spawned {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  Fd err;
};

struct Ended {
  pid_t pid = 0;
  GatewayExit exit;
};

struct Records {
  std::mutex mu;
  std::vector<Spawned> live;  // newest last
  std::deque<Ended> ended;    // the last few, for the starts that wait on them
};

Records& records() {
  static Records r;
  return r;
}

bool same_file(const std::string& arg, const fs::path& script) {
  if (arg.empty()) return false;
  std::error_code ec;
  return fs::equivalent(fs::path(arg), script, ec) && !ec;
}

bool titled_gateway(const std::vector<std::string>& args) {
  return !args.empty() && args[0].starts_with("openclaw-gateway");
}

// The last lines of what the gateway wrote to its standard error, filtered
// (core/secrets.hpp).
std::string stderr_tail(const Fd& err) {
  if (!err) return {};
  const off_t size = ::lseek(err.get(), 0, SEEK_END);
  if (size <= 0) return {};
  const off_t from = std::max<off_t>(0, size - kStderrTailBytes);
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  const ssize_t got = ::pread(err.get(), bytes.data(), bytes.size(), from);
  if (got <= 0) return {};
  bytes.resize(static_cast<std::size_t>(got));
  // A cut first line is dropped unless it is all there is.
  bool cut_first = false;
  if (from > 0) {
    auto nl = bytes.find('\n');
    if (nl != std::string::npos)
      bytes.erase(0, nl + 1);
    else
      cut_first = true;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line(trim_end(std::string_view(bytes).substr(start, end - start)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > kGatewayStderrLines) {
    lines.erase(lines.begin(), lines.end() - kGatewayStderrLines);
    cut_first = false;
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!text.empty()) text += '\n';
    // A first line cut at the window's start may begin with the end of a secret.
    text += i == 0 && cut_first ? filter_outgoing_cut_start(lines[i]) : filter_outgoing(lines[i]);
  }
  return text;
}

// Under the lock.
bool still_spawned(const Spawned& s) {
  const auto st = process_stat(s.pid);
  if (!st || st->start_time != s.start_time) return false;
  if (!process_runs_as(s.pid, ::getuid())) return false;
  const auto args = process_arguments(std::to_string(s.pid));
  if (args.empty()) return st->state == 'Z' || st->state == 'X' || (st->flags & kExitingFlag) != 0;
  return titled_gateway(args) || runs_gateway(args, openclaw_script_path(), legacy_openclaw_script_path());
}

// Under the lock. The number may come back for a later spawn: its older ending must not
// answer for it.
void keep_ending(Records& r, Ended e) {
  std::erase_if(r.ended, [&](const Ended& old) { return old.pid == e.pid; });
  r.ended.push_back(std::move(e));
  while (r.ended.size() > 4) r.ended.pop_front();
}

// The reaper's call, before the number is released.
void spawned_gateway_ended(pid_t pid, const ProcessResult& how) {
  auto& r = records();
  std::lock_guard lk(r.mu);
  auto it = std::find_if(r.live.begin(), r.live.end(), [&](const Spawned& s) { return s.pid == pid; });
  if (it == r.live.end()) return;
  keep_ending(r, {pid, {how.exit_code, how.term_signal, stderr_tail(it->err)}});
  r.live.erase(it);
}

}  // namespace

Result<pid_t> spawn_recorded_gateway(ProcessOptions opts, Fd stderr_file) {
  // The reaper may see the child end before the spawn has returned (on this very thread,
  // even): such an early end is handed over here instead of clearing a record not yet made.
  struct Handover {
    std::mutex mu;
    bool recorded = false;
    pid_t pid = 0;
    std::optional<ProcessResult> early;
  };
  auto handover = std::make_shared<Handover>();
  opts.detached_stderr = stderr_file ? stderr_file.get() : -1;
  opts.on_exit = [handover](const ProcessResult& how) {
    pid_t pid = 0;
    {
      std::lock_guard lk(handover->mu);
      if (!handover->recorded) {
        handover->early = how;
        return;
      }
      pid = handover->pid;
    }
    spawned_gateway_ended(pid, how);
  };
  auto started = spawn_detached(std::move(opts));
  if (!started) return fail(started.error());
  const pid_t pid = *started;

  auto& r = records();
  std::lock_guard lk(r.mu);
  std::lock_guard hk(handover->mu);
  if (handover->early) {
    const auto& how = *handover->early;
    keep_ending(r, {pid, {how.exit_code, how.term_signal, stderr_tail(stderr_file)}});
  } else {
    // Not reaped while the handover is held, so the start time read here is the child's own.
    const auto st = process_stat(pid);
    r.live.push_back({pid, st ? st->start_time : 0, std::move(stderr_file)});
    handover->recorded = true;
    handover->pid = pid;
  }
  return pid;
}

void release_gateway_stderr(pid_t pid) {
  auto& r = records();
  std::lock_guard lk(r.mu);
  for (auto& s : r.live)
    if (s.pid == pid) s.err.reset();
}

std::optional<GatewayExit> spawned_gateway_exit(pid_t pid) {
  auto& r = records();
  std::lock_guard lk(r.mu);
  for (const auto& s : r.live)
    if (s.pid == pid) return std::nullopt;
  for (const auto& e : r.ended)
    if (e.pid == pid) return e.exit;
  return std::nullopt;
}

std::vector<pid_t> spawned_gateway_pids() {
  auto& r = records();
  std::lock_guard lk(r.mu);
  std::vector<pid_t> pids;
  for (const auto& s : r.live) pids.push_back(s.pid);
  return pids;
}

void forget_spawned_gateways() {
  auto& r = records();
  std::lock_guard lk(r.mu);
  r.live.clear();
  r.ended.clear();
}

bool runs_gateway(const std::vector<std::string>& args, const fs::path& gateway_script, const fs::path& legacy_script) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!same_file(args[i], gateway_script) && !same_file(args[i], legacy_script)) continue;
    if (i + 1 >= args.size() || args[i + 1] != "gateway") return false;
    return i + 2 >= args.size() || args[i + 2].starts_with("-");
  }
  return false;
}

bool is_spawned_gateway(pid_t pid) {
  auto& r = records();
  std::lock_guard lk(r.mu);
  return std::any_of(r.live.begin(), r.live.end(), [&](const Spawned& s) { return s.pid == pid && still_spawned(s); });
}

bool is_our_gateway_process(pid_t pid, const fs::path& gateway_script, const fs::path& legacy_script) {
  if (is_spawned_gateway(pid)) return true;
  if (!process_runs_as(pid, ::getuid())) return false;
  // The gateway gives itself a title once it runs, which replaces its arguments.
  const auto args = process_arguments(std::to_string(pid));
  return titled_gateway(args) || runs_gateway(args, gateway_script, legacy_script);
}

int kill_gateway_processes(const std::vector<pid_t>& listeners) {
  int sent = 0;
  // Another account's listener stays: even where this program may signal it (run as root),
  // it is not a gateway this user runs.
  const unsigned me = ::getuid();
  for (pid_t pid : listeners)
    if (pid > 0 && process_runs_as(pid, me) && ::kill(pid, SIGKILL) == 0) ++sent;
  // A gateway restarting itself has no listener for a moment: the one spawned goes by its
  // process as well. Under the lock the reaper cannot release its number between the check
  // and the signal.
  auto& r = records();
  std::lock_guard lk(r.mu);
  for (const auto& s : r.live)
    if (still_spawned(s) && ::kill(s.pid, SIGKILL) == 0) ++sent;
  return sent;
}

}  // namespace tolva
