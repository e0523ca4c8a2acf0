#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/files.hpp"

extern char** environ;

namespace tolva {

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using Descriptor = asio::posix::stream_descriptor;

// After the deadline's SIGKILL we keep reading this long: enough for the killed group
// to close its pipe ends, short enough that a descriptor held by something that left
// the group cannot hold the caller.
constexpr auto kKillGrace = std::chrono::seconds(1);
// Where exec looks when the environment has no PATH at all (glibc's own default).
constexpr const char* kDefaultPath = "/bin:/usr/bin";
constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11

enum class Kind { Waited, Detached, Forgotten };

class Child;
void reap_in_background(Child c);

// A started child that we still have to reap. Whatever way the code holding it ends,
// the destructor makes sure the pid is released: a child whose exit has been seen is
// reaped on the spot, any other one goes to a background reaper.
class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept
      : pid(std::exchange(o.pid, -1)),
        pidfd(std::move(o.pidfd)),
        in(std::move(o.in)),
        out(std::move(o.out)),
        err(std::move(o.err)),
        own_group(o.own_group),
        deadline(o.deadline),
        exited(o.exited),
        background(o.background) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid <= 0) return;
    if (exited) {
      int status;
      while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
      }
    } else if (!background) {
      in.reset();
      out.reset();
      err.reset();
      try {
        reap_in_background(std::move(*this));
      } catch (...) {
        // Without memory for a reaper the child stays a zombie; nothing better is left.
      }
    }
  }

  // Signals the child and, when it leads a process group, everything in that group. Safe
  // against pid reuse: until the child is reaped neither its pid nor its group id can be
  // given to another process.
  void kill_now() const {
    if (own_group) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }

  pid_t pid = -1;
  Fd pidfd;         // -1 where the kernel has no pidfd_open; then exits are polled
  Fd in, out, err;  // our ends of the pipes
  bool own_group = false;
  std::optional<Clock::time_point> deadline;
  bool exited = false;     // the exit status has been taken; the pid is a zombie until released
  bool background = false;  // owned by the background reaper
};

// Takes the exit status without reaping (WNOWAIT): the zombie keeps the pid and the
// process-group id ours until the Child lets go, so a late group kill cannot hit a
// stranger.
bool peek_exit(Child& c, ProcessResult* r) {
  if (c.exited) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 &&
         errno == EINTR) {
  }
  if (rc < 0) {
    // ECHILD: someone else reaped it (or SIGCHLD is ignored); its status is lost.
    c.exited = true;
    return true;
  }
  if (info.si_pid == 0) return false;
  if (r) {
    if (info.si_code == CLD_EXITED)
      r->exit_code = info.si_status;
    else
      r->term_signal = info.si_status;
  }
  c.exited = true;
  return true;
}

Task<void> background_reaper(Child c) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  std::optional<Descriptor> watch;
  if (c.pidfd) {
    error_code ec;
    watch.emplace(ex);
    watch->assign(c.pidfd.get(), ec);
    if (ec) watch.reset();
  }
  // The descriptor belongs to the Child; the watcher only borrows it.
  struct Unborrow {
    std::optional<Descriptor>& w;
    ~Unborrow() {
      if (w && w->is_open()) (void)w->release();
    }
  } unborrow{watch};

  using namespace asio::experimental::awaitable_operators;
  auto poll_every = std::chrono::milliseconds(10);
  while (!peek_exit(c, nullptr)) {
    auto now = Clock::now();
    if (c.deadline && now >= *c.deadline) {
      c.kill_now();
      c.deadline.reset();
      continue;
    }
    error_code ec, timer_ec;
    if (watch) {
      if (c.deadline) {
        timer.expires_at(*c.deadline);
        co_await (watch->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec)) ||
                  timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
      } else {
        co_await watch->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      }
      if (ec && ec != asio::error::operation_aborted) {
        (void)watch->release();
        watch.reset();
      }
    } else {
      auto wake = now + poll_every;
      if (c.deadline) wake = std::min(wake, *c.deadline);
      poll_every = std::min<std::chrono::milliseconds>(poll_every * 2, std::chrono::seconds(1));
      timer.expires_at(wake);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec));
    }
  }
}

void reap_in_background(Child c) {
  c.background = true;
  spawn(background_reaper(std::move(c)));
}

// Writes without letting a closed read end raise SIGPIPE in this process: the signal is
// blocked on this thread for the call, and one raised by this write is consumed.
ssize_t write_quietly(int fd, const char* p, std::size_t n) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t r;
  while ((r = ::write(fd, p, n)) < 0 && errno == EINTR) {
  }
  int saved = errno;
  if (r < 0 && saved == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return r;
}

// Where one output stream goes in the parent: captured whole, or cut into lines.
class Sink {
 public:
  Sink(OutputMode mode, bool from_stderr, std::string* capture,
       const std::function<void(std::string_view, bool)>* on_line)
      : mode_(mode), from_stderr_(from_stderr), capture_(capture), on_line_(on_line) {}

  void feed(const char* p, std::size_t n) {
    if (mode_ == OutputMode::Capture) {
      capture_->append(p, n);
      return;
    }
    if (mode_ != OutputMode::Lines || !*on_line_) return;
    std::size_t search = pending_.size();
    pending_.append(p, n);
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = pending_.find('\n', std::max(start, search));
      if (nl == std::string::npos) break;
      std::size_t end = nl;
      // A CRLF ending is one line end too.
      if (end > start && pending_[end - 1] == '\r') --end;
      (*on_line_)(std::string_view(pending_).substr(start, end - start), from_stderr_);
      start = nl + 1;
    }
    pending_.erase(0, start);
  }

  // Hands on a last line that has no line feed.
  void finish() {
    if (mode_ != OutputMode::Lines || pending_.empty() || !*on_line_) return;
    std::string last = std::move(pending_);
    pending_.clear();
    (*on_line_)(last, from_stderr_);
  }

 private:
  OutputMode mode_;
  bool from_stderr_;
  std::string* capture_;
  const std::function<void(std::string_view, bool)>* on_line_;
  std::string pending_;
};

// Everything the child needs, built before fork: between fork and exec only
// async-signal-safe calls are allowed, so nothing there may allocate.
struct LaunchPlan {
  Kind kind = Kind::Waited;
  std::vector<std::string> candidates;  // program paths to try, in PATH order
  std::vector<std::string> arg_store;
  std::vector<char*> argv;
  std::vector<std::string> env_store;
  std::vector<char*> envp;
  std::optional<std::string> cwd;
  int stdio[3] = {-1, -1, -1};  // what becomes 0, 1, 2; -1 keeps ours
  int fd_limit = 1024;
};

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::vector<std::string> path_candidates(std::string_view name, std::string_view path) {
  std::vector<std::string> out;
  if (name.find('/') != std::string_view::npos) {
    out.emplace_back(name);
    return out;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry means the current folder, as for exec and the shell.
    std::string cand = dir.empty() ? std::string(".") : std::string(dir);
    if (cand.back() != '/') cand += '/';
    cand += name;
    out.push_back(std::move(cand));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

Result<void> build_plan(const ProcessOptions& opts, LaunchPlan& plan) {
  if (opts.argv.empty() || opts.argv[0].empty()) return fail("no program to run");
  for (const auto& a : opts.argv) {
    if (has_nul(a)) return fail("a command-line argument contains a NUL byte");
  }
  for (const auto& [key, value] : opts.env) {
    if (key.empty() || key.find('=') != std::string::npos || has_nul(key))
      return fail("invalid environment variable name \"" + key + "\"");
    if (value && has_nul(*value)) return fail("the value of " + key + " contains a NUL byte");
  }

  plan.arg_store = opts.argv;
  for (auto& a : plan.arg_store) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);

  if (!opts.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      std::string_view key = entry.substr(0, entry.find('='));
      if (opts.env.count(std::string(key))) continue;
      plan.env_store.emplace_back(entry);
    }
  }
  for (const auto& [key, value] : opts.env) {
    if (value) plan.env_store.push_back(key + "=" + *value);
  }
  for (auto& e : plan.env_store) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);

  std::string path;
  auto it = opts.env.find("PATH");
  if (it != opts.env.end() && it->second) {
    path = *it->second;
  } else if (const char* own = std::getenv("PATH")) {
    path = own;
  } else {
    path = kDefaultPath;
  }
  plan.candidates = path_candidates(opts.argv[0], path);

  if (opts.cwd) {
    plan.cwd = opts.cwd->string();
    if (has_nul(*plan.cwd)) return fail("the working folder contains a NUL byte");
  }

  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    plan.fd_limit = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
  else
    plan.fd_limit = 1 << 20;
  return {};
}

[[noreturn]] void report_and_exit(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The child's side of the fork. Only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const LaunchPlan& plan, int report_fd) {
  if (plan.kind == Kind::Detached) {
    if (::setsid() < 0) report_and_exit(report_fd, errno);
  } else if (plan.kind == Kind::Waited) {
    if (::setpgid(0, 0) < 0) report_and_exit(report_fd, errno);
  }

  // Lift every source above 2 first, so that putting one in place cannot overwrite
  // another that happens to sit on 0, 1 or 2 (a parent started without stdio).
  int lifted[3];
  for (int i = 0; i < 3; ++i) {
    lifted[i] = -1;
    if (plan.stdio[i] < 0) continue;
    lifted[i] = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, 3);
    if (lifted[i] < 0) report_and_exit(report_fd, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (lifted[i] >= 0 && ::dup2(lifted[i], i) < 0) report_and_exit(report_fd, errno);
  }

  if (plan.cwd && ::chdir(plan.cwd->c_str()) < 0) report_and_exit(report_fd, errno);

  // Descriptors opened elsewhere in this process without O_CLOEXEC must not reach the
  // child either. The report pipe stays open until exec succeeds.
  if (::syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) < 0) {
    for (int fd = 3; fd < plan.fd_limit; ++fd) {
      if (fd != report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }

  // Ignored signals survive exec; a child must start with the defaults.
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(s, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // The PATH search of execvp, over the child's own PATH.
  int last = ENOENT;
  bool denied = false;
  for (const auto& cand : plan.candidates) {
    ::execve(cand.c_str(), plan.argv.data(), plan.envp.data());
    int e = errno;
    if (e == EACCES) {
      denied = true;
    } else if (e != ENOENT && e != ENOTDIR) {
      last = e;
      break;
    }
  }
  report_and_exit(report_fd, denied && last == ENOENT ? EACCES : last);
}

Result<Fd> open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return Fd(fd);
}

// A pipe with our end non-blocking and both ends close-on-exec. `ours_reads` picks which
// end we keep.
Result<void> make_pipe(Fd& ours, Fd& theirs, bool ours_reads) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) < 0) return fail(os_error_text(errno));
  Fd r(p[0]), w(p[1]);
  Fd& mine = ours_reads ? r : w;
  int flags = ::fcntl(mine.get(), F_GETFL);
  if (flags < 0 || ::fcntl(mine.get(), F_SETFL, flags | O_NONBLOCK) < 0) return fail(os_error_text(errno));
  ours = ours_reads ? std::move(r) : std::move(w);
  theirs = ours_reads ? std::move(w) : std::move(r);
  return {};
}

Result<Child> start_child(const ProcessOptions& opts, Kind kind) {
  LaunchPlan plan;
  plan.kind = kind;
  TOLVA_TRY(build_plan(opts, plan));

  Child child;
  child.own_group = kind != Kind::Forgotten;
  Fd null_fd, child_in, child_out, child_err;
  auto need_null = [&]() -> Result<int> {
    if (!null_fd) {
      TOLVA_ASSIGN(null_fd, open_null());
    }
    return null_fd.get();
  };

  if (kind == Kind::Waited) {
    switch (opts.stdin_mode) {
      case StdinMode::Null: {
        TOLVA_ASSIGN(plan.stdio[0], need_null());
        break;
      }
      case StdinMode::Pipe:
        TOLVA_TRY(make_pipe(child.in, child_in, false));
        plan.stdio[0] = child_in.get();
        break;
      case StdinMode::Inherit:
        break;
    }
    struct Stream {
      OutputMode mode;
      Fd& ours;
      Fd& theirs;
      int index;
    } streams[] = {{opts.stdout_mode, child.out, child_out, 1}, {opts.stderr_mode, child.err, child_err, 2}};
    for (auto& s : streams) {
      switch (s.mode) {
        case OutputMode::Capture:
        case OutputMode::Lines:
          TOLVA_TRY(make_pipe(s.ours, s.theirs, true));
          plan.stdio[s.index] = s.theirs.get();
          break;
        case OutputMode::Discard: {
          TOLVA_ASSIGN(plan.stdio[s.index], need_null());
          break;
        }
        case OutputMode::Inherit:
          break;
      }
    }
  } else {
    // Nobody reads from or writes to a child that outlives the call: what is not
    // inherited is the null device.
    if (opts.stdin_mode == StdinMode::Pipe) return fail("a detached child cannot read standard input from a pipe");
    if (opts.stdin_mode != StdinMode::Inherit) {
      TOLVA_ASSIGN(plan.stdio[0], need_null());
    }
    if (opts.stdout_mode != OutputMode::Inherit) {
      TOLVA_ASSIGN(plan.stdio[1], need_null());
    }
    if (opts.stderr_mode != OutputMode::Inherit) {
      TOLVA_ASSIGN(plan.stdio[2], need_null());
    }
  }

  int rp[2];
  if (::pipe2(rp, O_CLOEXEC) < 0) return fail(os_error_text(errno));
  Fd report_r(rp[0]), report_w(rp[1]);

  // No handler of ours may run in the child before exec_child has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) exec_child(plan, report_w.get());
  int fork_err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(os_error_text(fork_err));

  child.pid = pid;
  if (opts.timeout) child.deadline = Clock::now() + *opts.timeout;
  report_w.reset();
  child_in.reset();
  child_out.reset();
  child_err.reset();
  null_fd.reset();

  // The report pipe closes on a successful exec; otherwise it carries errno.
  int code = 0;
  std::size_t got = 0;
  while (got < sizeof code) {
    ssize_t n = ::read(report_r.get(), reinterpret_cast<char*>(&code) + got, sizeof code - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof code) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    return fail(os_error_text(code));
  }

#ifdef SYS_pidfd_open
  long pfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pfd >= 0) child.pidfd.reset(static_cast<int>(pfd));
#endif
  return child;
}

// ---------------------------------------------------------------------------------------
// The asynchronous wait: one strand, five concurrent parts (stdin pump, two drains, exit
// watch, deadline watchdog), none of which holds a thread while it waits.

struct Run {
  Run(const asio::any_io_executor& ex, Child c, const ProcessOptions& opts)
      : child(std::move(c)),
        poll_timer(ex),
        watchdog(ex),
        grace_timer(ex),
        exit_grace(opts.exit_grace),
        out_sink(opts.stdout_mode, false, &result.out, &opts.on_line),
        err_sink(opts.stderr_mode, true, &result.err, &opts.on_line) {
    adopt(ex, in, child.in.release(), true);
    adopt(ex, out, child.out.release(), true);
    adopt(ex, err, child.err.release(), true);
    adopt(ex, exit_watch, child.pidfd.get(), false);  // borrowed: the Child keeps the pidfd
    out_done = !out;
    err_done = !err;
  }
  ~Run() {
    if (exit_watch && exit_watch->is_open()) (void)exit_watch->release();
  }

  // A descriptor the reactor refuses is left out: a pipe is closed (the child then sees a
  // broken pipe instead of blocking on it), the exit watch falls back to polling.
  static void adopt(const asio::any_io_executor& ex, std::optional<Descriptor>& d, int fd, bool owned) {
    if (fd < 0) return;
    d.emplace(ex);
    error_code ec;
    d->assign(fd, ec);
    if (ec) {
      d.reset();
      if (owned) ::close(fd);
    }
  }

  void maybe_finish() {
    if (finished || !out_done || !err_done || !child.exited) return;
    finished = true;
    watchdog.cancel();
    grace_timer.cancel();
  }

  // The child is gone but something still holds its output open: stop reading and finish
  // with what has arrived.
  void stop_reading() {
    if (finished) return;
    finished = true;
    watchdog.cancel();
    error_code ec;
    for (auto* d : {&in, &out, &err}) {
      if (*d) (*d)->close(ec);
    }
  }

  // Gives up on the child after the kill grace: closes our pipe ends and stops watching
  // for the exit; a child still running is left to the background reaper.
  void stop_waiting() {
    error_code ec;
    for (auto* d : {&in, &out, &err}) {
      if (*d) (*d)->close(ec);
    }
    if (exit_watch) exit_watch->cancel(ec);
    poll_timer.cancel();
  }

  Child child;
  ProcessResult result;
  std::optional<Descriptor> in, out, err, exit_watch;
  asio::steady_timer poll_timer, watchdog, grace_timer;
  std::optional<std::chrono::milliseconds> exit_grace;
  Sink out_sink, err_sink;
  bool out_done = false, err_done = false, finished = false;
};

Task<void> pump_stdin(Run& r, std::string_view data) {
  if (!r.in) co_return;
  error_code ec;
  std::size_t off = 0;
  while (off < data.size() && r.in->is_open()) {
    co_await r.in->async_wait(Descriptor::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !r.in->is_open()) break;
    ssize_t n = write_quietly(r.in->native_handle(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;  // EPIPE: the child stopped reading; what it did not take is of no use to it
    }
    off += static_cast<std::size_t>(n);
  }
  r.in->close(ec);
}

Task<void> drain(Run& r, std::optional<Descriptor>& d, Sink& sink, bool& done) {
  if (!d) co_return;
  std::array<char, 65536> buf;
  for (;;) {
    error_code ec;
    std::size_t n = co_await d->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) sink.feed(buf.data(), n);
    if (ec == asio::error::operation_aborted) co_return;  // cut off; what is left is flushed at the end
    if (ec) break;                                        // end of file, or a broken pipe
  }
  sink.finish();
  error_code ignored;
  d->close(ignored);
  done = true;
  r.maybe_finish();
}

Task<void> watch_exit(Run& r) {
  auto poll_every = std::chrono::milliseconds(5);
  while (!peek_exit(r.child, &r.result)) {
    error_code ec;
    if (r.exit_watch) {
      co_await r.exit_watch->async_wait(Descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) {
        (void)r.exit_watch->release();
        r.exit_watch.reset();
      }
    } else {
      r.poll_timer.expires_after(poll_every);
      poll_every = std::min<std::chrono::milliseconds>(poll_every * 2, std::chrono::milliseconds(100));
      co_await r.poll_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
    }
  }
  // Nobody is left to read what we would still write.
  error_code ignored;
  if (r.in) r.in->close(ignored);
  r.maybe_finish();
  if (r.finished || !r.exit_grace) co_return;
  r.grace_timer.expires_after(*r.exit_grace);
  error_code ec;
  co_await r.grace_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec != asio::error::operation_aborted) r.stop_reading();
}

Task<void> watchdog(Run& r) {
  if (!r.child.deadline || r.finished) co_return;
  error_code ec;
  r.watchdog.expires_at(*r.child.deadline);
  co_await r.watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec || r.finished) co_return;
  r.result.timed_out = true;
  r.child.kill_now();
  r.watchdog.expires_after(kKillGrace);
  co_await r.watchdog.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec || r.finished) co_return;
  r.stop_waiting();
}

// Holds the child up to the stopper from the start of the wait to its end: declared after
// the Run, it lets go before the Child is reaped, so a stop can never hit a reused pid.
struct StopperLink {
  StopperLink(std::shared_ptr<ProcessStopper> s, const Child& c) : stopper(std::move(s)) {
    if (stopper) stopper->attach(c.pid, c.own_group);
  }
  ~StopperLink() {
    if (stopper) stopper->detach();
  }
  std::shared_ptr<ProcessStopper> stopper;
};

Task<ProcessResult> supervise(Child child, ProcessOptions opts) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  Run r(ex, std::move(child), opts);
  StopperLink stop_link(opts.stopper, r.child);
  co_await (pump_stdin(r, opts.stdin_data) && drain(r, r.out, r.out_sink, r.out_done) &&
            drain(r, r.err, r.err_sink, r.err_done) && watch_exit(r) && watchdog(r));
  // A cancelled wait leaves the child running (it is reaped in the background) and
  // reports the cancellation, not a half result.
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  r.out_sink.finish();
  r.err_sink.finish();
  co_return std::move(r.result);
}

}  // namespace

void ProcessStopper::stop() {
  std::lock_guard lk(m_);
  stop_ = true;
  if (!attached_) return;
  if (own_group_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

bool ProcessStopper::stop_requested() const {
  std::lock_guard lk(m_);
  return stop_;
}

bool ProcessStopper::finished() const {
  std::lock_guard lk(m_);
  return finished_ || !attached_;
}

void ProcessStopper::attach(int pid, bool own_group) {
  std::lock_guard lk(m_);
  pid_ = pid;
  own_group_ = own_group;
  attached_ = true;
  finished_ = false;
  if (stop_) {
    if (own_group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

void ProcessStopper::detach() {
  std::lock_guard lk(m_);
  attached_ = false;
  finished_ = true;
  pid_ = -1;
}

Task<Result<ProcessResult>> run_process(ProcessOptions opts) {
  auto ex = co_await asio::this_coro::executor;
  TOLVA_CO_ASSIGN(Child child, start_child(opts, Kind::Waited));
  // One strand, so the parts of the wait and the line callback never run at once.
  ProcessResult r = co_await asio::co_spawn(asio::make_strand(ex), supervise(std::move(child), std::move(opts)),
                                            asio::use_awaitable);
  co_return r;
}

Result<ProcessResult> run_process_sync(ProcessOptions opts) {
  if (on_scheduler_thread()) return fail("run_process_sync: not on a scheduler thread (use run_process)");
  TOLVA_ASSIGN(Child c, start_child(opts, Kind::Waited));
  ProcessResult r;
  Sink out_sink(opts.stdout_mode, false, &r.out, &opts.on_line);
  Sink err_sink(opts.stderr_mode, true, &r.err, &opts.on_line);
  std::string_view data = opts.stdin_data;
  std::size_t in_off = 0;
  if (c.in && data.empty()) c.in.reset();
  std::optional<Clock::time_point> give_up;
  auto poll_every = std::chrono::milliseconds(5);
  std::array<char, 65536> buf;

  auto read_into = [&](Fd& fd, Sink& sink) {
    ssize_t n;
    while ((n = ::read(fd.get(), buf.data(), buf.size())) < 0 && errno == EINTR) {
    }
    if (n > 0) {
      sink.feed(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      sink.finish();
      fd.reset();
    }
  };

  for (;;) {
    if (peek_exit(c, &r)) c.in.reset();
    if (c.exited && !c.out && !c.err) break;
    auto now = Clock::now();
    if (c.exited && opts.exit_grace && !give_up) give_up = now + *opts.exit_grace;
    if (c.deadline && !r.timed_out && now >= *c.deadline) {
      r.timed_out = true;
      c.kill_now();
      give_up = now + kKillGrace;
    }
    if (give_up && now >= *give_up) break;

    std::optional<Clock::time_point> wake = give_up ? give_up : c.deadline;
    if (!c.exited && !c.pidfd) {
      auto t = now + poll_every;
      poll_every = std::min<std::chrono::milliseconds>(poll_every * 2, std::chrono::milliseconds(100));
      wake = wake ? std::min(*wake, t) : t;
    }
    int timeout_ms = -1;
    if (wake) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }

    pollfd fds[4];
    int nfds = 0, in_i = -1, out_i = -1, err_i = -1;
    if (c.in) fds[in_i = nfds++] = {c.in.get(), POLLOUT, 0};
    if (c.out) fds[out_i = nfds++] = {c.out.get(), POLLIN, 0};
    if (c.err) fds[err_i = nfds++] = {c.err.get(), POLLIN, 0};
    if (!c.exited && c.pidfd) fds[nfds++] = {c.pidfd.get(), POLLIN, 0};
    int rc = ::poll(fds, static_cast<nfds_t>(nfds), timeout_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t n = write_quietly(c.in.get(), data.data() + in_off, data.size() - in_off);
      if (n > 0) in_off += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || in_off >= data.size()) c.in.reset();
    }
    if (out_i >= 0 && fds[out_i].revents) read_into(c.out, out_sink);
    if (err_i >= 0 && fds[err_i].revents) read_into(c.err, err_sink);
  }
  out_sink.finish();
  err_sink.finish();
  return r;
}

Result<int> spawn_detached(ProcessOptions opts) {
  TOLVA_ASSIGN(Child c, start_child(opts, Kind::Detached));
  int pid = c.pid;
  reap_in_background(std::move(c));
  return pid;
}

Result<int> spawn_and_forget(ProcessOptions opts) {
  TOLVA_ASSIGN(Child c, start_child(opts, Kind::Forgotten));
  int pid = c.pid;
  reap_in_background(std::move(c));
  return pid;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::optional<std::string_view> path_value) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  std::string path;
  if (path_value) {
    path = *path_value;
  } else if (const char* own = std::getenv("PATH")) {
    path = own;
  } else {
    path = kDefaultPath;
  }
  for (const auto& cand : path_candidates(name, path)) {
    struct stat st;
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return std::filesystem::path(cand);
  }
  return std::nullopt;
}

std::vector<std::string> process_arguments(const std::string& pid) {
  // The process can end while it is read; it then has no arguments rather than an exception.
  auto read = read_file("/proc/" + pid + "/cmdline");
  const std::string all = read.ok() ? std::move(*read) : std::string();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace tolva
