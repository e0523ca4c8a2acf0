#include "local/tool_runs.hpp"

#include <atomic>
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

namespace tolva {

namespace {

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

// A place in the queue. The first waiter is let in as soon as what runs leaves room for it,
// and no later one passes it, so runs start in the order they were asked for.
struct Ticket {
  bool large = false;
  bool admitted = false;
  Notify wake;
};

struct Queue {
  std::mutex mutex;
  int admitted = 0;
  int large_admitted = 0;
  std::deque<std::shared_ptr<Ticket>> waiting;

  // With `mutex` held.
  void admit() {
    while (!waiting.empty() && admitted < kOpenclawConcurrentRuns && !(waiting.front()->large && large_admitted > 0)) {
      auto t = std::move(waiting.front());
      waiting.pop_front();
      admitted += 1;
      large_admitted += t->large;
      t->admitted = true;
      t->wake.notify_one();
    }
  }
};

Queue& run_queue() {
  static Queue queue;
  return queue;
}

std::atomic<int> g_running{0};

// Held from the place in the queue to the run's end; a caller that goes away while it waits
// gives its place up, and one let in gives it back.
class RunPermit {
 public:
  explicit RunPermit(bool large) : ticket_(std::make_shared<Ticket>()) {
    ticket_->large = large;
    auto& q = run_queue();
    std::lock_guard lock(q.mutex);
    q.waiting.push_back(ticket_);
    q.admit();
  }
  RunPermit(const RunPermit&) = delete;
  RunPermit& operator=(const RunPermit&) = delete;
  ~RunPermit() {
    if (running_) g_running.fetch_sub(1);
    auto& q = run_queue();
    std::lock_guard lock(q.mutex);
    if (ticket_->admitted) {
      q.admitted -= 1;
      q.large_admitted -= ticket_->large;
    } else {
      std::erase(q.waiting, ticket_);
    }
    q.admit();
  }
  Task<void> wait() {
    co_await ticket_->wake.wait();
    running_ = true;
    g_running.fetch_add(1);
  }

 private:
  std::shared_ptr<Ticket> ticket_;
  bool running_ = false;
};

Task<Result<ProcessResult>> run_limited(ProcessOptions opts) {
  RunPermit permit(loads_plugins(opts));
  co_await permit.wait();
  co_return co_await run_process(std::move(opts));
}

// A run that later identical requests wait for.
struct Flight {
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
  field(o.timeout ? std::to_string(o.timeout->count()) : std::string("-"));
  field(o.exit_grace ? std::to_string(o.exit_grace->count()) : std::string("-"));
  field(std::to_string(o.max_capture));
  return key;
}

void finish(const std::string& key, const std::shared_ptr<Flight>& flight, Result<ProcessResult> result) {
  auto& all = flights();
  std::lock_guard lock(all.mutex);
  all.by_key.erase(key);
  flight->result = std::move(result);
  for (auto& w : flight->waiters) w->notify_one();
}

// Node.js sizes the young generation of its heap by the machine's memory, to over a hundred
// megabytes here, and a run of the tool ends long before it would give that back. Bounded
// to 4 MB it takes a third off a run's resident set (a channel list 500 MB -> 360 MB) at
// no measurable cost in time, and the tool answers byte for byte the same; smaller still,
// the objects that die young are promoted and the old generation grows instead. The old
// generation keeps its default limit, so a large configuration runs as before.
void with_small_young_generation(ProcessOptions& opts) {
  constexpr std::string_view kOption = "--max-semi-space-size";
  auto set = opts.env.find("NODE_OPTIONS");
  std::string options;
  if (set != opts.env.end()) {
    if (!set->second) return;  // the caller wants none
    options = *set->second;
  } else if (const char* inherited = std::getenv("NODE_OPTIONS"); inherited && !opts.clear_env) {
    options = inherited;
  }
  // A size the user chose stands.
  if (options.find(kOption) != std::string::npos) return;
  if (!options.empty()) options += ' ';
  options += kOption;
  options += "=4";
  opts.env["NODE_OPTIONS"] = std::move(options);
}

}  // namespace

int openclaw_runs_in_progress() { return g_running.load(); }

int openclaw_runs_waiting() {
  auto& q = run_queue();
  std::lock_guard lock(q.mutex);
  return int(q.waiting.size());
}

Task<Result<ProcessResult>> run_openclaw_process(ProcessOptions opts) {
  // The tool otherwise starts a second Node.js process of itself to run in, which doubles
  // what a run costs for no change in what it answers.
  opts.env.try_emplace("OPENCLAW_NO_RESPAWN", "1");
  with_small_young_generation(opts);
  if (!shareable(opts)) co_return co_await run_limited(std::move(opts));
  const std::string key = flight_key(opts);
  std::shared_ptr<Flight> flight;
  std::shared_ptr<Notify> wake;
  auto& all = flights();
  {
    std::lock_guard lock(all.mutex);
    auto& slot = all.by_key[key];
    if (slot) {
      wake = std::make_shared<Notify>();
      slot->waiters.push_back(wake);
    } else {
      slot = std::make_shared<Flight>();
    }
    flight = slot;
  }
  if (wake) {
    co_await wake->wait();
    std::lock_guard lock(all.mutex);
    co_return *flight->result;
  }
  std::optional<Result<ProcessResult>> result;
  try {
    result.emplace(co_await run_limited(std::move(opts)));
  } catch (...) {
    // The waiters must not wait for ever on a run whose caller went away.
    finish(key, flight, fail("failed to run openclaw: the run was abandoned"));
    throw;
  }
  finish(key, flight, *result);
  co_return std::move(*result);
}

}  // namespace tolva
