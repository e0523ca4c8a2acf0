/*
 * Writes to a descriptor with SIGPIPE blocked on the calling thread, so a vanished reader shows up
 * only as EPIPE.
 */
#include "core/process_pipes.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tolva::detail {

ssize_t write_quietly(int fd, const char* p, std::size_t n) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  // Must come before the write: a SIGPIPE already pending was not raised by it, so it is left
  // pending below.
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

}  // namespace tolva::detail
