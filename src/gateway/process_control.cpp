#include "gateway/process_control.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "core/diagnostics.hpp"
#include "core/error_summary.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"
#include "core/files.hpp"
#include "core/event_table.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway/config_check.hpp"
#include "gateway/gateway_process.hpp"
#include "gateway/node_layout.hpp"
#include "gateway/port_owner.hpp"
#include "gateway/supervision_log.hpp"

namespace tolva {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each operation's "+{}ms" counts from its own start.
class OpClock {
 public:
  std::string plus() const {
    auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start_).count();
    return "+" + std::to_string(ms) + "ms";
  }

 private:
  Clock::time_point start_ = Clock::now();
};

const char* bool_text(bool b) { return b ? "true" : "false"; }

std::string port_text(std::uint16_t port) { return std::to_string(port); }

std::string whole_seconds(milliseconds d) { return std::to_string(d.count() / 1000) + "s"; }

}  // namespace

TryLock& gateway_op_lock() {
  static TryLock lock;
  return lock;
}

std::atomic<bool>& manual_stop_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

struct StartFailure {
  std::mutex mu;
  std::optional<FailedStart> last;
};
// Never destroyed: a start may end while the process exits.
StartFailure& start_failure() {
  static auto* kept = new StartFailure;
  return *kept;
}

Result<void> note_start_outcome(Result<void> r, bool config_file) {
  if (!r && r.error() == kGatewayBusyText) return r;
  auto& f = start_failure();
  std::lock_guard lk(f.mu);
  if (r)
    f.last.reset();
  else
    f.last = FailedStart{r.error(), std::chrono::system_clock::now(), config_file};
  return r;
}

}  // namespace

std::optional<FailedStart> last_failed_start() {
  auto& f = start_failure();
  std::lock_guard lk(f.mu);
  return f.last;
}

std::optional<std::string> last_start_failure() {
  auto last = last_failed_start();
  if (!last) return std::nullopt;
  return std::move(last->text);
}

void ensure_config() {
  // The home path itself: this repair is for the document the gateway on this machine reads.
  auto path = openclaw_config_file();
  if (!path || !path_exists(*path)) return;
  // A document that cannot be read (the JSON-with-comments the gateway itself accepts
  // included) is the user's and is left exactly as it is.
  (void)edit_openclaw_document(*path, /*final_line_feed=*/false, [](Json& doc) {
    auto gw = doc.find("gateway");
    if (gw == doc.end() || !gw->is_object()) return false;
    auto cu = gw->find("controlUi");
    if (cu != gw->end() && cu->is_object()) {
      auto allow = cu->find("allowInsecureAuth");
      if (allow != cu->end() && allow->is_boolean() && allow->get<bool>()) return false;
    }
    // Token authentication on loopback needs only this; device authentication stays on.
    if (cu == gw->end()) cu = gw->emplace("controlUi", Json::object()).first;
    // A controlUi that is not an object gets no key, but the document is still rewritten.
    if (cu->is_object()) (*cu)["allowInsecureAuth"] = true;
    return true;
  });
}

bool is_openclaw_installed() {
  return (path_exists(openclaw_script_path()) || path_exists(legacy_openclaw_script_path())) &&
         path_exists(openclaw_shim_path());
}

bool probe_port(std::uint16_t port, milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return accepted;
}

Task<bool> port_check(std::uint16_t port, milliseconds timeout) {
  try {
    auto probe = [port, timeout] { return probe_port(port, timeout); };
    co_return co_await run_blocking(std::move(probe));
  } catch (...) {
    co_return false;
  }
}

Task<bool> check_port_owner(std::uint16_t port, OwnerCheckBudget budget) {
  // The process first: the gateway this program started (or the installed gateway run by
  // this user) is the gateway however slowly it answers; another account's listener is
  // never ours, whatever it answers: it is neither killed nor taken for our gateway.
  enum class ByProcess { Ours, Foreign, Unknown };
  auto by_process = [port] {
    if (listener_is_our_gateway(port, openclaw_script_path(), legacy_openclaw_script_path())) return ByProcess::Ours;
    const auto sockets = loopback_listeners(port);
    const unsigned long me = ::getuid();
    const bool foreign = std::any_of(sockets.begin(), sockets.end(),
                                     [&](const LoopbackListener& l) { return l.uid != me; });
    return foreign ? ByProcess::Foreign : ByProcess::Unknown;
  };
  switch (co_await run_blocking(std::move(by_process))) {
    case ByProcess::Ours: co_return true;
    case ByProcess::Foreign: co_return false;
    case ByProcess::Unknown: break;
  }
  // Then its answer: a listener that accepted but has not answered yet is asked again
  // until the budget is spent; one that answers as something else is another program.
  const auto deadline = Clock::now() + budget.budget;
  for (;;) {
    switch (co_await probe_health(port, budget.probe_timeout)) {
      case HealthAnswer::Gateway: co_return true;
      case HealthAnswer::Other: co_return false;
      case HealthAnswer::Silent: break;
    }
    if (Clock::now() + budget.step >= deadline) co_return false;
    co_await sleep_for(budget.step);
  }
}

Task<void> kill_port(std::uint16_t port, milliseconds timeout) {
  // lsof lists the port's listeners on any address; which of them may be killed is decided
  // here. Its failure to run leaves the list empty: the kill never fails.
  ProcessOptions opts;
  opts.argv = {"lsof", "-ti:" + port_text(port), "-sTCP:LISTEN"};
  opts.timeout = timeout;
  opts.stderr_mode = OutputMode::Discard;
  std::vector<pid_t> listeners;
  if (auto listed = co_await run_process(std::move(opts))) {
    std::istringstream lines(listed->out);
    for (long pid = 0; lines >> pid;) listeners.push_back(static_cast<pid_t>(pid));
  }
  auto kill = [listeners = std::move(listeners)] { return kill_gateway_processes(listeners); };
  (void)co_await run_blocking(std::move(kill));
}

namespace {

Task<bool> wait_port(std::uint16_t port, milliseconds budget, milliseconds step, milliseconds probe_timeout,
                     bool want_busy) {
  milliseconds slept{0};
  for (;;) {
    if (slept >= budget) co_return false;
    co_await sleep_for(step);
    slept += step;
    // Only the sleeps count: a slow probe makes the wait longer than the budget, never
    // shorter, so a gateway gets at least its budget to come up.
    bool busy = co_await port_check(port, probe_timeout);
    if (busy == want_busy) co_return true;
  }
}

// The gateways that were there before a spawn: whatever listens on the port, and the ones
// this program started that are not reaped yet. An old gateway that the kill did not reach
// still accepts on the port, and its answer must not pass for the new one's (which cannot
// listen while the old one holds the port); any other listener of this user is the new
// gateway, however it runs.
using Pids = std::vector<pid_t>;

Pids gateways_before_spawn(std::uint16_t port) {
  Pids old = listener_pids(loopback_listeners(port));
  for (pid_t p : spawned_gateway_pids()) old.push_back(p);
  return old;
}

enum class Listener { New, Older, Foreign };

// Where the listener's process cannot be read, the accepted connection alone counts; the
// process just spawned always counts, even with a number an old one once had. Another
// account's listener is never ours: our gateway cannot listen while it holds the port.
Listener who_listens(std::uint16_t port, const Pids& old, pid_t spawned) {
  const auto sockets = loopback_listeners(port);
  const unsigned long me = ::getuid();
  if (std::any_of(sockets.begin(), sockets.end(), [&](const LoopbackListener& l) { return l.uid != me; }))
    return Listener::Foreign;
  const Pids now = listener_pids(sockets);
  const bool fresh = now.empty() || std::any_of(now.begin(), now.end(), [&](pid_t p) {
                       return (p == spawned && is_spawned_gateway(p)) ||
                              std::find(old.begin(), old.end(), p) == old.end();
                     });
  return fresh ? Listener::New : Listener::Older;
}

struct AliveWait {
  enum { Up, Timeout, Foreign, Exited } outcome;
  GatewayExit exit;  // Exited
};

// wait_port_alive after a spawn: until a gateway that was not there before listens, the
// spawned process ends without listening, or another account's listener takes the port. An
// older listener in its place is logged once, under the operation's name.
Task<AliveWait> wait_spawned_alive(const char* op, const OpClock& clock, const GatewayControlOptions& o, Pids old,
                                   pid_t spawned) {
  milliseconds slept{0};
  bool told = false;
  for (;;) {
    if (slept >= o.alive_budget) co_return AliveWait{AliveWait::Timeout, {}};
    co_await sleep_for(o.poll_step);
    slept += o.poll_step;
    // Its end is read before the port is probed: a port without a new gateway after an end
    // seen here gets none from that process.
    auto ended = spawned_gateway_exit(spawned);
    if (co_await port_check(o.port, o.gateway_probe_timeout)) {
      auto look = [port = o.port, old, spawned] { return who_listens(port, old, spawned); };
      switch (co_await run_blocking(std::move(look))) {
        case Listener::New: release_gateway_stderr(spawned); co_return AliveWait{AliveWait::Up, {}};
        case Listener::Foreign: co_return AliveWait{AliveWait::Foreign, {}};
        case Listener::Older: break;
      }
      if (!told) gateway_log(std::string(op) + ": port answered by an older gateway " + clock.plus());
      told = true;
    }
    if (ended) co_return AliveWait{AliveWait::Exited, std::move(*ended)};
  }
}

// What a start or restart says of a gateway that ended before it listened: how it ended and
// the gateway's own message from the end of its standard error, without its stack (the
// whole tail is in the supervision log).
std::string ended_text(const std::string& failed, const GatewayExit& e) {
  std::string how;
  if (e.exit_code)
    how = "退出码 " + std::to_string(*e.exit_code);
  else if (e.term_signal)
    how = "被信号 " + std::to_string(*e.term_signal) + " 终止";
  else
    how = "退出状态未知";
  std::string text = failed + "：网关进程在就绪前退出（" + how + "）";
  if (auto said = error_summary(e.stderr_tail); !said.empty()) text += "\n" + said;
  return text;
}

std::string ended_log(const GatewayExit& e) {
  if (e.exit_code) return "exit code " + std::to_string(*e.exit_code);
  if (e.term_signal) return "signal " + std::to_string(*e.term_signal);
  return "status unknown";
}

// The snapshot as a job of the blocking pool.
Task<Pids> snapshot_gateways(std::uint16_t port) {
  auto job = [port] { return gateways_before_spawn(port); };
  co_return co_await run_blocking(std::move(job));
}

// The stderr of the gateway goes to a file nobody else can open: it may carry secrets, and
// is read only when the gateway ends before it listens.
Fd gateway_stderr_file() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = path_text(dir / "tolva-gateway-XXXXXX");
    fd = ::mkostemp(name.data(), O_APPEND | O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  return Fd(fd);
}

std::string start_port_taken_text(std::uint16_t port) {
  const auto p = port_text(port);
  return "端口 " + p +
         " 被其他程序占用，请先关闭该程序后重试。\n如果你知道是什么程序在用这个端口，可以在命令行执行：\n" +
         "Windows: netstat -ano | findstr :" + p + "\nmacOS/Linux: lsof -i :" + p;
}

std::string restart_port_taken_text(std::uint16_t port) {
  return "端口 " + port_text(port) + " 被其他程序占用，请先关闭该程序后重试";
}

// The port is free by now, or every socket that holds it is this user's: it may be a
// gateway on its way out. Another account's listener is never waited for.
Task<bool> leaving_listener(const GatewayControlOptions& o) {
  auto job = [port = o.port] {
    const auto sockets = loopback_listeners(port);
    const unsigned long me = ::getuid();
    return std::all_of(sockets.begin(), sockets.end(), [&](const LoopbackListener& l) { return l.uid == me; });
  };
  co_return co_await run_blocking(std::move(job));
}

}  // namespace

Task<bool> wait_port_free(std::uint16_t port, milliseconds budget, milliseconds step, milliseconds probe_timeout) {
  co_return co_await wait_port(port, budget, step, probe_timeout, false);
}

Task<bool> wait_port_alive(std::uint16_t port, milliseconds budget, milliseconds step, milliseconds probe_timeout) {
  co_return co_await wait_port(port, budget, step, probe_timeout, true);
}

std::optional<pid_t> spawn_gateway_process(std::uint16_t port) {
  migrate_openclaw_layout();
  const fs::path script = openclaw_script_path();
  if (!path_exists(script)) return std::nullopt;

  std::string node;
  if (path_exists(private_node_path()))
    node = path_text(private_node_path());
  else if (auto system = find_system_node())
    node = *system;
  else
    node = "node";

  ProcessOptions opts;
  opts.argv = {node, path_text(script), "gateway", "--port", port_text(port)};
  auto home = home_dir();
  opts.env["HOME"] = home ? path_text(*home) : std::string();
  std::string node_path = path_text(tolva_node_modules_dir());
  if (const char* inherited = std::getenv("NODE_PATH"); inherited && inherited[0] != '\0') {
    node_path += ":";
    node_path += inherited;
  }
  opts.env["NODE_PATH"] = node_path;
  opts.env["OPENCLAW_NO_RESPAWN"] = "1";
  opts.stdin_mode = StdinMode::Null;
  opts.stdout_mode = OutputMode::Discard;
  opts.stderr_mode = OutputMode::Discard;

  auto r = spawn_recorded_gateway(std::move(opts), gateway_stderr_file());
  if (!r) {
    write_stderr_line("direct gateway spawn failed: " + r.error());
    return std::nullopt;
  }
  return *r;
}

Task<void> ensure_gateway_service() {
  auto first = find_openclaw_bin();
  if (!first) co_return;
  auto second = find_openclaw_bin();
  if (!second) co_return;
  // Argument lists as named values (the coroutine rule, core/async.hpp).
  std::vector<std::string> status_args{"gateway", "status"};
  auto status = co_await run_openclaw(*second, std::move(status_args));
  if (status) co_return;
  std::vector<std::string> install_args{"gateway", "install", "--force"};
  (void)co_await run_openclaw(*first, std::move(install_args));
}

void spawn_gateway_followup() { spawn(ensure_gateway_service()); }

namespace {

// How a start or a restart ends once the spawned gateway's wait is over; the two differ only
// in their words.
struct SpawnWords {
  const char* op;      // the log's name of the operation
  const char* marker;  // the log's mark of the wait
  const char* verb;    // "启动" / "重启"
  std::string port_taken;
};

Result<void> settle_spawn(EventSink& app, const SpawnWords& w, const OpClock& clock, const AliveWait& alive) {
  const std::string op = w.op;
  const std::string verb = w.verb;
  switch (alive.outcome) {
    case AliveWait::Up:
      gateway_log(op + ": " + w.marker + " alive " + clock.plus() + " ★ total");
      (void)app.emit(kEventGatewayStarted);
      spawn_gateway_followup();
      return {};
    case AliveWait::Foreign:
      gateway_log(op + ": port taken by another user's process " + clock.plus());
      return fail(w.port_taken);
    case AliveWait::Exited:
      gateway_log(op + ": gateway exited before listening (" + ended_log(alive.exit) + ") " + clock.plus());
      gateway_log_output(op + ": the gateway's standard error:", alive.exit.stderr_tail);
      return fail(ended_text(verb + "失败", alive.exit));
    case AliveWait::Timeout: break;
  }
  gateway_log(op + ": " + w.marker + " TIMEOUT " + clock.plus());
  return fail(verb + "超时：网关未能在 3 分钟内就绪");
}

}  // namespace

namespace {

Task<Result<void>> start_gateway_run(EventSink& app, GatewayControlOptions o, bool& config_file) {
  OpClock clock;
  gateway_log("start_gateway: begin");
  auto permit = gateway_op_lock().try_acquire();
  if (!permit) co_return fail(kGatewayBusyText);

  ensure_config();
  manual_stop_flag().store(false);
  gateway_log("start_gateway: ensure_config done " + clock.plus());
  if (!is_openclaw_installed()) co_return fail(kNotInstalledText);
  // A gateway that cannot read its configuration never listens: say so before anything is
  // killed or spawned.
  if (auto bad = gateway_config_problem()) {
    config_file = true;
    co_return fail(*bad);
  }

  const bool busy = co_await port_check(o.port, o.gateway_probe_timeout);
  gateway_log(std::string("start_gateway: port_check port_busy=") + bool_text(busy) + " " + clock.plus());
  if (busy) {
    const bool owner = co_await check_port_owner(o.port, o.owner_check);
    gateway_log(std::string("start_gateway: port_owner is_openclaw=") + bool_text(owner) + " " + clock.plus());
    // A gateway that has just died (killed, crashed) holds the port a moment longer while
    // it exits, and answers nothing: a listener of this user that lets the port go soon is
    // waited for rather than taken for another program.
    bool gone = false;
    if (!owner && co_await leaving_listener(o))
      gone = co_await wait_port_free(o.port, o.leaving_budget, o.poll_step, o.probe_timeout);
    if (gone) gateway_log("start_gateway: port freed by an exiting process " + clock.plus());
    if (!owner && !gone) co_return fail(start_port_taken_text(o.port));
    if (owner) {
      co_await kill_port(o.port, o.kill_timeout);
      gateway_log("start_gateway: kill_port done " + clock.plus());
      const bool freed = co_await wait_port_free(o.port, o.start_free_budget, o.poll_step, o.probe_timeout);
      if (!freed)
        gateway_log("start_gateway: port still occupied after " + whole_seconds(o.start_free_budget) + " " +
                    clock.plus());
      gateway_log("start_gateway: port_free done " + clock.plus());
    }
  }

  Pids before = co_await snapshot_gateways(o.port);
  const auto spawned = spawn_gateway_process(o.port);
  if (!spawned) {
    gateway_log("start_gateway: spawn FAILED " + clock.plus());
    co_return fail(busy ? "启动失败：已停止的旧网关无法自动恢复，请手动重启" : "启动失败");
  }
  gateway_log("start_gateway: spawned " + clock.plus());

  auto alive = co_await wait_spawned_alive("start_gateway", clock, o, std::move(before), *spawned);
  co_return settle_spawn(app, {"start_gateway", "[v3-tcp]", "启动", start_port_taken_text(o.port)}, clock, alive);
}

}  // namespace

Task<Result<void>> start_gateway(EventSink& app, GatewayControlOptions o) {
  bool config_file = false;
  auto r = co_await start_gateway_run(app, std::move(o), config_file);
  co_return note_start_outcome(std::move(r), config_file);
}

Task<Result<void>> stop_gateway(GatewayControlOptions o) {
  OpClock clock;
  gateway_log("stop_gateway: begin");
  auto permit = gateway_op_lock().try_acquire();
  if (!permit) co_return fail(kGatewayBusyText);
  // Before anything can fail: the user asked for the gateway to stay down.
  manual_stop_flag().store(true);

  if (co_await port_check(o.port, o.gateway_probe_timeout)) {
    if (!co_await check_port_owner(o.port, o.owner_check))
      co_return fail("端口 " + port_text(o.port) + " 被其他程序占用，无法停止网关");
  }
  co_await kill_port(o.port, o.kill_timeout);
  gateway_log("stop_gateway: kill_port done " + clock.plus());
  if (co_await wait_port_free(o.port, o.stop_free_budget, o.poll_step, o.probe_timeout)) {
    gateway_log("stop_gateway: port_free OK " + clock.plus() + " ★ total");
    co_return Result<void>{};
  }
  gateway_log("stop_gateway: port still busy, retry " + clock.plus());
  co_await kill_port(o.port, o.kill_timeout);
  co_await sleep_for(o.stop_retry_pause);
  if (co_await port_check(o.port, o.gateway_probe_timeout)) {
    gateway_log("stop_gateway: FAILED still running " + clock.plus());
    co_return fail("停止失败：网关仍在运行");
  }
  gateway_log("stop_gateway: OK after retry " + clock.plus() + " ★ total");
  co_return Result<void>{};
}

namespace {

Task<Result<void>> restart_gateway_run(EventSink& app, GatewayControlOptions o, bool& config_file) {
  OpClock clock;
  gateway_log("restart_gateway: begin");
  auto permit = gateway_op_lock().try_acquire();
  if (!permit) co_return fail(kGatewayBusyText);
  if (!is_openclaw_installed()) co_return fail(kNotInstalledText);
  // As for a start: the running gateway stays up when the new one could not read its file.
  if (auto bad = gateway_config_problem()) {
    config_file = true;
    co_return fail(*bad);
  }

  if (co_await port_check(o.port, o.gateway_probe_timeout)) {
    if (!co_await check_port_owner(o.port, o.owner_check)) co_return fail(restart_port_taken_text(o.port));
  }
  co_await kill_port(o.port, o.kill_timeout);
  gateway_log("restart_gateway: kill_port done " + clock.plus());
  if (!co_await wait_port_free(o.port, o.restart_free_budget, o.poll_step, o.probe_timeout)) {
    gateway_log("restart_gateway: port still busy, retry " + clock.plus());
    co_await kill_port(o.port, o.kill_timeout);
    co_await sleep_for(o.restart_retry_pause);
  }
  gateway_log("restart_gateway: port_free done " + clock.plus());

  Pids before = co_await snapshot_gateways(o.port);
  const auto spawned = spawn_gateway_process(o.port);
  if (!spawned) {
    gateway_log("restart_gateway: spawn FAILED " + clock.plus());
    co_return fail("重启失败：网关进程已停止但无法重新启动");
  }
  gateway_log("restart_gateway: spawned " + clock.plus());

  auto alive = co_await wait_spawned_alive("restart_gateway", clock, o, std::move(before), *spawned);
  co_return settle_spawn(app, {"restart_gateway", "[v3-blocking]", "重启", restart_port_taken_text(o.port)}, clock,
                         alive);
}

}  // namespace

Task<Result<void>> restart_gateway(EventSink& app, GatewayControlOptions o) {
  bool config_file = false;
  auto r = co_await restart_gateway_run(app, std::move(o), config_file);
  co_return note_start_outcome(std::move(r), config_file);
}

}  // namespace tolva
