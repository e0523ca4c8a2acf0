#pragma once
// A started child that is still ours to reap, shared by the pieces of the child-process
// facility: the start hands one over, the waits and the background reaper end it.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "core/files.hpp"
#include "core/process.hpp"

namespace tolva::detail {

using Clock = std::chrono::steady_clock;

// Waited: its own process group, watched to its end. Detached: its own session.
// Forgotten: stays in our group; both of the latter go to the background reaper.
enum class Kind { Waited, Detached, Forgotten };

class Child;
void reap_in_background(Child c);

// SIGKILL for a child of ours and, with `own_group`, for its process group; `pidfd` is -1
// where there is none. Only while the child is known not to be reaped yet, which keeps its
// number and its group's from passing to another process: one that somebody else reaped
// (the kernel does so when SIGCHLD is ignored) is not signalled at all, since whatever
// holds those numbers now may be anybody's.
void kill_child(pid_t pid, int pidfd, bool own_group);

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
        background(o.background),
        on_exit(std::move(o.on_exit)) {}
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

  // Kills the child and, when it leads a process group, everything in that group.
  void kill_now() const { kill_child(pid, pidfd.get(), own_group); }

  pid_t pid = -1;
  Fd pidfd;         // -1 where the kernel has no pidfd_open; then exits are polled
  Fd in, out, err;  // our ends of the pipes
  bool own_group = false;
  std::optional<Clock::time_point> deadline;
  bool exited = false;      // the exit status has been taken; the pid is a zombie until released
  bool background = false;  // owned by the background reaper
  // The background reaper's call once the exit is seen, before the pid is released.
  std::function<void(const ProcessResult&)> on_exit;
};

// Takes the exit status without reaping (WNOWAIT): the zombie keeps the pid and the
// process-group id ours until the Child lets go, so a late group kill cannot hit a
// stranger.
bool peek_exit(Child& c, ProcessResult* r);

}  // namespace tolva::detail
