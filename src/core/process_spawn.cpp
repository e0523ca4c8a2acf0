#include "core/process_spawn.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/process_path.hpp"

extern char** environ;

namespace tolva {

namespace detail {

namespace {

constexpr unsigned kCloseRangeCloexec = 1u << 2;  // CLOSE_RANGE_CLOEXEC, Linux 5.11

// Everything the child needs, built before the start: between the start and exec only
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

// The child runs on our memory until exec, on a stack the sanitizers know nothing of.
#if defined(__clang__) || defined(__GNUC__)
#define TOLVA_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))
#else
#define TOLVA_CHILD_CODE
#endif

[[noreturn]] TOLVA_CHILD_CODE void report_and_exit(int report_fd, int err) {
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// The child's side of the start. It shares our memory until exec: only async-signal-safe
// calls from here on, nothing that allocates, and nothing written that we read back but
// errno (which the report pipe carries anyway).
[[noreturn]] TOLVA_CHILD_CODE void exec_child(const LaunchPlan& plan, int report_fd) {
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

struct ChildStart {
  const LaunchPlan* plan;
  int report_fd;
};

// The entry of the clone()d child, on a stack of its own.
TOLVA_CHILD_CODE int child_entry(void* arg) {
  auto* start = static_cast<ChildStart*>(arg);
  exec_child(*start->plan, start->report_fd);
}

// The stack the child runs on until exec: mapped for one start, with a guard page below it
// so that an overflow faults instead of writing into our memory.
class ChildStack {
 public:
  static Result<ChildStack> make() {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* p = ::mmap(nullptr, kSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return fail(os_error_text(errno));
    ChildStack s;
    s.base_ = p;
    s.len_ = kSize + page;
    if (::mprotect(p, page, PROT_NONE) != 0) return fail(os_error_text(errno));
    return s;
  }
  ChildStack(ChildStack&& o) noexcept : base_(std::exchange(o.base_, nullptr)), len_(o.len_) {}
  ChildStack& operator=(ChildStack&&) = delete;
  ~ChildStack() {
    if (base_) ::munmap(base_, len_);
  }
  // Stacks grow down: the child starts at the highest address.
  void* top() const { return static_cast<char*>(base_) + len_; }

 private:
  ChildStack() = default;
  static constexpr std::size_t kSize = 256 * 1024;
  void* base_ = nullptr;
  std::size_t len_ = 0;
};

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

}  // namespace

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
      case StdinMode::Inherit: break;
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
        case OutputMode::Inherit: break;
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
    if (kind == Kind::Detached && opts.detached_stderr >= 0) {
      plan.stdio[2] = opts.detached_stderr;
    } else if (opts.stderr_mode != OutputMode::Inherit) {
      TOLVA_ASSIGN(plan.stdio[2], need_null());
    }
    child.on_exit = opts.on_exit;
  }

  int rp[2];
  if (::pipe2(rp, O_CLOEXEC) < 0) return fail(os_error_text(errno));
  Fd report_r(rp[0]), report_w(rp[1]);

  TOLVA_ASSIGN(ChildStack stack, ChildStack::make());
  ChildStart start{&plan, report_w.get()};

  // No handler of ours may run in the child before exec_child has reset them all: it
  // shares our memory until exec, so a handler there would act on our state.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  // The child borrows our address space instead of copying it, and we wait (CLONE_VFORK)
  // until it has exec'd or given up. A fork() would mark every page of a large process
  // copy-on-write and make each later write of ours fault once.
  pid_t pid = ::clone(child_entry, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int start_err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(os_error_text(start_err));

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

}  // namespace detail

using detail::Child;
using detail::Kind;
using detail::reap_in_background;
using detail::start_child;

void reset_inherited_signal_settings() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGCHLD, &sa, nullptr);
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

}  // namespace tolva
