#include "local/tool_runs.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolva {

namespace {

// One token in the channel per process running: a full channel makes the next sender wait,
// and waiting senders go on in the order they came.
Channel<int>& run_permits() {
  static Channel<int> permits(scheduler().get_executor(), kOpenclawConcurrentRuns);
  return permits;
}

std::atomic<int> g_running{0};

class RunPermit {
 public:
  RunPermit() { g_running.fetch_add(1); }
  RunPermit(const RunPermit&) = delete;
  RunPermit& operator=(const RunPermit&) = delete;
  ~RunPermit() {
    g_running.fetch_sub(1);
    run_permits().try_receive([](boost::system::error_code, int) {});
  }
};

Task<Result<ProcessResult>> run_limited(ProcessOptions opts) {
  // Named, not braced inside the co_await (the coroutine rule, core/async.hpp).
  const boost::system::error_code no_error;
  co_await run_permits().async_send(no_error, 0, asio::use_awaitable);
  RunPermit permit;
  co_return co_await run_process(std::move(opts));
}

// A run that later identical requests wait for.
struct Flight {
  std::optional<Result<ProcessResult>> result;
  std::vector<std::shared_ptr<Notify>> waiters;
};

std::mutex g_flights_mutex;
std::map<std::string, std::shared_ptr<Flight>> g_flights;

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
  std::lock_guard lock(g_flights_mutex);
  g_flights.erase(key);
  flight->result = std::move(result);
  for (auto& w : flight->waiters) w->notify_one();
}

// Node.js sizes the young generation of its heap by the machine's memory, to over a hundred
// megabytes here, and a run of the tool ends before that space is ever reused: a few
// megabytes cost it a third of its resident set (500 MB down to 360 MB for a channel list)
// and no measurable time. Below that the objects that die young are promoted and the old
// generation grows instead. Only the young generation is bounded: the old one keeps its
// default limit, so a large configuration cannot run the tool out of memory.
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

Task<Result<ProcessResult>> run_openclaw_process(ProcessOptions opts) {
  // The tool otherwise starts a second Node.js process of itself to run in, which doubles
  // what a run costs for no change in what it answers.
  opts.env.try_emplace("OPENCLAW_NO_RESPAWN", "1");
  with_small_young_generation(opts);
  if (!shareable(opts)) co_return co_await run_limited(std::move(opts));
  const std::string key = flight_key(opts);
  std::shared_ptr<Flight> flight;
  std::shared_ptr<Notify> wake;
  {
    std::lock_guard lock(g_flights_mutex);
    auto& slot = g_flights[key];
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
    std::lock_guard lock(g_flights_mutex);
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
