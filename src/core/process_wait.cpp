// Waiting for a child started by run_process or run_process_sync: its stdin fed, both
// output streams drained, its exit watched, and the deadline or a stopper enforced.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/process.hpp"
#include "core/process_child.hpp"
#include "core/process_pipes.hpp"
#include "core/process_spawn.hpp"

namespace tolva {

namespace {

using boost::system::error_code;
using Descriptor = asio::posix::stream_descriptor;
using detail::Child;
using detail::Clock;
using detail::Kind;
using detail::peek_exit;
using detail::Sink;
using detail::start_child;
using detail::write_quietly;

// After the deadline's SIGKILL we keep reading this long: enough for the killed group
// to close its pipe ends, short enough that a descriptor held by something that left
// the group cannot hold the caller.
constexpr auto kKillGrace = std::chrono::seconds(1);

// The asynchronous wait: one strand, five concurrent parts (stdin pump, two drains, exit
// watch, deadline watchdog), none of which holds a thread while it waits.

struct Run {
  Run(const asio::any_io_executor& ex, Child c, const ProcessOptions& opts)
      : child(std::move(c)),
        poll_timer(ex),
        watchdog(ex),
        grace_timer(ex),
        exit_grace(opts.exit_grace),
        out_sink(opts.stdout_mode, false, &result.out, &opts.on_line, opts.max_line, opts.max_capture,
                 &result.out_truncated),
        err_sink(opts.stderr_mode, true, &result.err, &opts.on_line, opts.max_line, opts.max_capture,
                 &result.err_truncated) {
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
    if (stopper) stopper->attach(c.pid, c.pidfd.get(), c.own_group);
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
  if (attached_) detail::kill_child(pid_, pidfd_, own_group_);
}

bool ProcessStopper::finished() const {
  std::lock_guard lk(m_);
  return finished_ || !attached_;
}

void ProcessStopper::attach(int pid, int pidfd, bool own_group) {
  std::lock_guard lk(m_);
  pid_ = pid;
  pidfd_ = pidfd;
  own_group_ = own_group;
  attached_ = true;
  finished_ = false;
  if (stop_) detail::kill_child(pid_, pidfd_, own_group_);
}

void ProcessStopper::detach() {
  std::lock_guard lk(m_);
  attached_ = false;
  finished_ = true;
  pid_ = -1;
  pidfd_ = -1;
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
  Sink out_sink(opts.stdout_mode, false, &r.out, &opts.on_line, opts.max_line, opts.max_capture, &r.out_truncated);
  Sink err_sink(opts.stderr_mode, true, &r.err, &opts.on_line, opts.max_line, opts.max_capture, &r.err_truncated);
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

}  // namespace tolva
