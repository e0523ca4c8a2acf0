#include "core/process_child.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

namespace tolva::detail {

namespace {

using boost::system::error_code;
using Descriptor = asio::posix::stream_descriptor;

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
  ProcessResult how;
  while (!peek_exit(c, &how)) {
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
  // Still a zombie here: the number cannot have passed to another process yet.
  if (c.on_exit) {
    try {
      c.on_exit(how);
    } catch (...) {
      // The child is reaped whatever the call did.
    }
  }
}

}  // namespace

bool peek_exit(Child& c, ProcessResult* r) {
  if (c.exited) return true;
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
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

void kill_child(pid_t pid, int pidfd, bool own_group) {
  if (pid <= 0) return;
  // Running or a zombie, it is still ours: a zombie holds on to both numbers as well.
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  int rc;
  while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
  }
  if (rc < 0) return;
  if (own_group) ::kill(-pid, SIGKILL);
#ifdef SYS_pidfd_send_signal
  if (pidfd >= 0 && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) return;
#endif
  ::kill(pid, SIGKILL);
}

void reap_in_background(Child c) {
  c.background = true;
  spawn(background_reaper(std::move(c)));
}

}  // namespace tolva::detail
