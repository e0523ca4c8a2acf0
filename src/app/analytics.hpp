#pragma once
// Usage analytics: the pages' events wait in one bounded in-memory queue and uploader tasks
// send the whole queue to the maker's service once a period. A batch that cannot be sent
// is kept in ~/.tolva/analytics/<UTC date>.jsonl and put back into the queue. The
// installation is told apart by `deviceId` in tolva.json.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

inline constexpr std::size_t kAnalyticsQueueLimit = 500;
inline constexpr const char* kAnalyticsPath = "/api/v1/analytics/events";

struct AnalyticsEvent {
  std::string event;
  std::optional<Json> props;  // never holds null: a null from the page means none
  std::uint64_t ts = 0;       // ms since the Unix epoch; 0 before it
};

// What the uploader and the queue depend on that tests need to control.
struct AnalyticsOptions {
  std::chrono::steady_clock::duration period = std::chrono::seconds(60);
  std::chrono::milliseconds upload_timeout{10000};
  // The wall clock for event times and the failed-batch file's date.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The service's base address; empty means the build setting (or TOLVA_ANALYTICS_URL).
  std::string base_url;
};

// The base address of the analytics service: TOLVA_ANALYTICS_URL, else the build's default.
std::string analytics_base_url();

// "YYYY-MM-DD" of the UTC day that `t` falls in.
std::string utc_date_text(std::chrono::system_clock::time_point t);

class AnalyticsState {
 public:
  // Reads (and where needed writes) the device id; blocking file work.
  explicit AnalyticsState(AnalyticsOptions opts = {});
  // Uploaders started from this state end at their next wake-up.
  ~AnalyticsState();
  AnalyticsState(const AnalyticsState&) = delete;
  AnalyticsState& operator=(const AnalyticsState&) = delete;

  const std::string& device_id() const { return device_id_; }

  // Queues one event, dropping the oldest when the queue is full.
  void track(std::string event, std::optional<Json> props);
  // nullopt clears the user id; an empty text is a user id.
  void set_uid(std::optional<std::string> uid);
  // Starts one more uploader, then queues "app.launch". Every call adds an uploader; they
  // share the one queue.
  void start();

  std::vector<AnalyticsEvent> queued() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::string device_id_;
};

// The process-wide state, built on first use.
AnalyticsState& analytics_state();

// Command bodies.
Task<Result<void>> start_analytics();
Task<Result<void>> track_event(std::string event, std::optional<Json> props);
Task<Result<void>> set_analytics_uid(std::optional<std::string> uid);

}  // namespace tolva
