#include "local/tool_runs.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tolva {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Two runs of the tool's commands that load its plug-ins never run at once. With the young
// generation bounded (below) such a run peaks at 360-380 MB, "config file" at 280 MB and
// "gateway status" at 180-210 MB; the application with its web processes is about 0.53 GB,
// so two large ones at once would take a launch to 1.2-1.3 GB, one beside a small one to
// 1.1 GB.
bool loads_plugins(const ProcessOptions& o) {
  static constexpr std::string_view kLoadsPlugins[] = {"channels", "config", "cron", "devices", "models", "sessions"};
  if (o.argv.size() < 2) return false;
  for (auto name : kLoadsPlugins)
    if (o.argv[1] == name) return true;
  return false;
}

std::atomic<milliseconds::rep> g_overdue_large{kOpenclawOverdueLarge.count()};
std::atomic<milliseconds::rep> g_overdue_small{kOpenclawOverdueSmall.count()};

milliseconds overdue_after(bool large) { return milliseconds(large ? g_overdue_large.load() : g_overdue_small.load()); }

// A place in the queue.
struct Ticket {
  bool large = false;
  bool admitted = false;
  bool running = false;
  bool overdue = false;  // past its kind's mark
  bool ended = false;    // ended for a run that waited for its place
  bool done = false;
  std::shared_ptr<ProcessStopper> stopper;
  Notify wake;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable changed;
  int admitted = 0;
  int large_admitted = 0;
  int running = 0;
  int callers = 0;
  int overdue = 0;
  std::deque<std::shared_ptr<Ticket>> waiting;
  std::vector<std::shared_ptr<Ticket>> holding;  // admitted, place not yet given back

  // With `mutex` held. In the order asked, every waiting run that fits is let in. A small
  // run passes a large one that waits only because a large one holds its place, so it never
  // waits behind it; when no place is free nobody passes anybody. Then every overdue run
  // whose place a waiting run could take is ended.
  void admit() {
    for (auto it = waiting.begin(); it != waiting.end() && admitted < kOpenclawConcurrentRuns;) {
      const auto t = *it;
      if (t->large && large_admitted > 0) {
        ++it;
        continue;
      }
      it = waiting.erase(it);
      admitted += 1;
      large_admitted += t->large;
      t->admitted = true;
      holding.push_back(t);
      t->wake.notify_one();
    }
    for (const auto& t : holding) {
      if (!t->overdue || t->ended) continue;
      // Every place is taken or (for a large run) the large one is: a small run can take any
      // place, a large one only the large place while that is taken.
      const bool wanted = std::any_of(waiting.begin(), waiting.end(),
                                      [&](const auto& w) { return !w->large || large_admitted == 0 || t->large; });
      if (!wanted) continue;
      t->ended = true;
      t->stopper->stop();
    }
    changed.notify_all();
  }

  // With `mutex` held: the ticket's process is gone, its place is free again.
  void release_place(const std::shared_ptr<Ticket>& t) {
    admitted -= 1;
    large_admitted -= t->large;
    overdue -= t->overdue;
    std::erase(holding, t);
  }
};

Queue& run_queue() {
  static Queue queue;
  return queue;
}

// Marks the run overdue once it has held its place far longer than runs of its kind take.
// The timer is left to expire rather than cancelled when the run ends first: a timer may not
// be touched from two threads, and a late expiry finds the run done.
Task<void> watch_overdue(std::shared_ptr<Ticket> t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, overdue_after(t->large));
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  auto& q = run_queue();
  std::lock_guard lock(q.mutex);
  if (t->done || t->overdue) co_return;
  t->overdue = true;
  q.overdue += 1;
  q.admit();
}

// Held from the place in the queue until the run's process is gone; a run that leaves the
// queue unstarted gives its place up, and one let in gives it back. `stopper` ends the run
// when it is overdue and its place is wanted.
class RunPermit {
 public:
  RunPermit(bool large, std::shared_ptr<ProcessStopper> stopper) : ticket_(std::make_shared<Ticket>()) {
    ticket_->large = large;
    ticket_->stopper = std::move(stopper);
    auto& q = run_queue();
    std::lock_guard lock(q.mutex);
    q.waiting.push_back(ticket_);
    q.admit();
  }
  RunPermit(const RunPermit&) = delete;
  RunPermit& operator=(const RunPermit&) = delete;
  ~RunPermit() {
    auto& q = run_queue();
    std::lock_guard lock(q.mutex);
    if (ticket_->admitted) {
      ticket_->done = true;
      q.release_place(ticket_);
      if (ticket_->running) q.running -= 1;
    } else {
      std::erase(q.waiting, ticket_);
    }
    q.admit();
  }
  // True once let in, false when the deadline comes first.
  Task<bool> wait(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
      co_await ticket_->wake.wait();
    } else if (const auto left = *deadline - Clock::now(); left > Clock::duration::zero()) {
      (void)co_await ticket_->wake.wait_for(left);
    }
    {
      auto& q = run_queue();
      std::lock_guard lock(q.mutex);
      if (!ticket_->admitted) co_return false;
      ticket_->running = true;
      q.running += 1;
      q.changed.notify_all();
    }
    spawn(watch_overdue(ticket_));
    co_return true;
  }
  // Whether the run was ended to give its place to another.
  bool ended() const {
    auto& q = run_queue();
    std::lock_guard lock(q.mutex);
    return ticket_->ended;
  }

 private:
  std::shared_ptr<Ticket> ticket_;
};

ProcessResult timed_out_unstarted() {
  ProcessResult r;
  r.timed_out = true;
  return r;
}

// One process of the tool and whoever waits for it. It runs on a task of its own, so that
// a caller that goes away neither cuts it loose nor leaves it running for nobody.
struct Flight {
  std::string key;  // empty: not shared
  bool large = false;
  std::optional<milliseconds> limit;            // for the wait and again for the run
  std::optional<Clock::time_point> wait_until;  // the ask plus the limit
  // With the flights' mutex held: the latest its run can end, the wait's limit and the run's
  // while it waits, the run's from its start on.
  std::optional<Clock::time_point> ends_by;
  std::shared_ptr<ProcessStopper> stopper = std::make_shared<ProcessStopper>();
  // With the flights' mutex held:
  bool abandoned = false;
  int callers = 0;
  std::optional<Result<ProcessResult>> result;
  std::vector<std::shared_ptr<Notify>> waiters;
};

struct Flights {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Flight>> by_key;
};

Flights& flights() {
  static Flights f;
  return f;
}

bool shareable(const ProcessOptions& o) {
  return o.stdin_mode == StdinMode::Null && o.stdout_mode == OutputMode::Capture &&
         o.stderr_mode == OutputMode::Capture && !o.on_line && !o.stopper;
}

// The time-out is not part of it: what decides whether a run serves a later request is its
// latest end, which `joinable` compares.
std::string flight_key(const ProcessOptions& o) {
  std::string key;
  auto field = [&key](std::string_view v) {
    key += std::to_string(v.size());
    key += ':';
    key += v;
  };
  for (const auto& a : o.argv) field(a);
  key += '|';
  for (const auto& [name, value] : o.env) {
    field(name);
    field(value ? "=" + *value : std::string("-"));
  }
  key += o.clear_env ? "|c" : "|i";
  field(o.cwd ? o.cwd->string() : std::string());
  field(o.exit_grace ? std::to_string(o.exit_grace->count()) : std::string("-"));
  field(std::to_string(o.max_capture));
  return key;
}

// With the flights' mutex held. A later request waits for a run in flight when that run
// ends, answered or killed, no later than the request's own run could: after a wait and a run
// of its full limit each. A run that hangs is joined too: its end comes within the request's
// own limits, where a run of the request's own would hang beside it and cost as much again.
bool joinable(const Flight& f, const std::optional<Clock::time_point>& ends_by) {
  if (f.result || f.abandoned) return false;
  return !ends_by || (f.ends_by && *f.ends_by <= *ends_by);
}

Task<Result<ProcessResult>> run_in_queue(ProcessOptions opts, std::shared_ptr<Flight> f) {
  RunPermit permit(f->large, f->stopper);
  if (!co_await permit.wait(f->wait_until)) co_return timed_out_unstarted();
  {
    std::lock_guard lock(flights().mutex);
    if (f->abandoned) co_return fail(ErrorKind::Cancelled, "the run was abandoned");
    if (f->limit) f->ends_by = Clock::now() + *f->limit;
  }
  auto r = co_await run_process(std::move(opts));
  // Killed for the run that waited for its place: to its callers it did not answer in time.
  if (r && permit.ended()) r->timed_out = true;
  co_return r;
}

Task<void> fly(std::shared_ptr<Flight> f, ProcessOptions opts) {
  std::optional<Result<ProcessResult>> r;
  try {
    r.emplace(co_await run_in_queue(std::move(opts), f));
  } catch (const std::exception& e) {
    r.emplace(fail(std::string("the run ended early: ") + e.what()));
  }
  auto& all = flights();
  std::lock_guard lock(all.mutex);
  if (!f->key.empty()) {
    auto it = all.by_key.find(f->key);
    if (it != all.by_key.end() && it->second == f) all.by_key.erase(it);
  }
  f->result = std::move(*r);
  for (auto& w : f->waiters) w->notify_one();
}

// A caller's hold on a flight: when the last caller goes away before the result, the run
// is ended (or, still in the queue, never started).
class Boarding {
 public:
  explicit Boarding(std::shared_ptr<Flight> f) : f_(std::move(f)) { count(+1); }
  Boarding(const Boarding&) = delete;
  Boarding& operator=(const Boarding&) = delete;
  ~Boarding() {
    count(-1);
    std::lock_guard lock(flights().mutex);
    if (f_->result || --f_->callers > 0) return;
    f_->abandoned = true;
    f_->stopper->stop();
  }

 private:
  static void count(int delta) {
    auto& q = run_queue();
    std::lock_guard lock(q.mutex);
    q.callers += delta;
    q.changed.notify_all();
  }
  std::shared_ptr<Flight> f_;
};

// Node.js sizes the young generation of its heap by the machine's memory, to over a hundred
// megabytes here, and a run of the tool ends long before it would give that back. Bounded
// to 4 MB it takes a third off a run's resident set (a channel list 500 MB -> 360 MB) at
// no measurable cost in time, and the tool answers byte for byte the same; smaller still,
// the objects that die young are promoted and the old generation grows instead. The old
// generation keeps its default limit, so a large configuration runs as before.
void with_small_young_generation(ProcessOptions& opts) {
  auto set = opts.env.find("NODE_OPTIONS");
  std::string options;
  if (set != opts.env.end()) {
    if (!set->second) return;  // the caller wants none
    options = *set->second;
  } else if (const char* inherited = std::getenv("NODE_OPTIONS"); inherited && !opts.clear_env) {
    options = inherited;
  }
  // A size the user chose stands, in either of the spellings Node.js accepts.
  for (std::string_view spelling : {"--max-semi-space-size", "--max_semi_space_size"})
    if (options.find(spelling) != std::string::npos) return;
  if (!options.empty()) options += ' ';
  options += "--max-semi-space-size=4";
  opts.env["NODE_OPTIONS"] = std::move(options);
}

}  // namespace

void set_openclaw_overdue_marks(std::chrono::milliseconds large, std::chrono::milliseconds small) {
  g_overdue_large.store(large.count());
  g_overdue_small.store(small.count());
}

int openclaw_runs_in_progress() {
  auto& q = run_queue();
  std::lock_guard lock(q.mutex);
  return q.running;
}

int openclaw_runs_waiting() {
  auto& q = run_queue();
  std::lock_guard lock(q.mutex);
  return int(q.waiting.size());
}

void wait_for_openclaw_runs(const std::function<bool(const OpenclawRunCounts&)>& ready) {
  auto& q = run_queue();
  std::unique_lock lock(q.mutex);
  q.changed.wait(lock, [&] {
    return ready(OpenclawRunCounts{q.running, int(q.waiting.size()), q.callers, q.overdue});
  });
}

Task<Result<ProcessResult>> run_openclaw_process(ProcessOptions opts) {
  // The tool otherwise starts a second Node.js process of itself to run in, which doubles
  // what a run costs for no change in what it answers.
  opts.env.try_emplace("OPENCLAW_NO_RESPAWN", "1");
  with_small_young_generation(opts);
  std::optional<milliseconds> limit;
  if (opts.timeout) limit = std::chrono::duration_cast<milliseconds>(*opts.timeout);
  const bool shared = shareable(opts);
  const std::string key = shared ? flight_key(opts) : std::string();

  std::shared_ptr<Flight> flight;
  bool starts = false;
  auto wake = std::make_shared<Notify>();
  {
    auto& all = flights();
    std::lock_guard lock(all.mutex);
    // Read under the lock, so that of two identical asks the later one in time is also the
    // later one here, and the one that finds the other's run in flight.
    const auto now = Clock::now();
    std::optional<Clock::time_point> ends_by;
    if (limit) ends_by = now + 2 * *limit;
    if (shared) {
      auto it = all.by_key.find(key);
      if (it != all.by_key.end() && joinable(*it->second, ends_by)) flight = it->second;
    }
    if (!flight) {
      flight = std::make_shared<Flight>();
      flight->key = key;
      flight->large = loads_plugins(opts);
      flight->limit = limit;
      if (limit) flight->wait_until = now + *limit;
      flight->ends_by = ends_by;
      if (opts.stopper) flight->stopper = opts.stopper;
      opts.stopper = flight->stopper;
      // A run that is not joined any more stays in flight for its callers, unlisted.
      if (shared) all.by_key[key] = flight;
      starts = true;
    }
    flight->callers += 1;
    flight->waiters.push_back(wake);
  }
  // Started outside the lock: the new task may run at once on this thread.
  if (starts) spawn(fly(flight, std::move(opts)));
  Boarding boarding(flight);
  co_await wake->wait();
  std::lock_guard lock(flights().mutex);
  co_return *flight->result;
}

Task<Result<ProcessResult>> run_openclaw_tool(std::string bin, std::vector<std::string> args,
                                              std::chrono::milliseconds timeout, OutputMode stderr_mode) {
  ProcessOptions opts;
  opts.argv.reserve(args.size() + 1);
  opts.argv.push_back(std::move(bin));
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.stdin_mode = StdinMode::Null;
  opts.stderr_mode = stderr_mode;
  opts.timeout = timeout;
  auto r = co_await run_openclaw_process(std::move(opts));
  if (!r) co_return std::move(r).take_error();
  if (r->timed_out) co_return fail(ErrorKind::TimedOut, "timed out after " + std::to_string(timeout.count()) + " ms");
  co_return std::move(*r);
}

}  // namespace tolva
