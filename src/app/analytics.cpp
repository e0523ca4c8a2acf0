#include "app/analytics.hpp"
#include "core/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <mutex>

#include "context/app_context.hpp"
#include "local/paths.hpp"
#include "local/tolva_config.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/http.hpp"
#include "core/service_urls.hpp"

// The maker's analytics service. A build may set the real address with
// -DTOLVA_ANALYTICS_URL_DEFAULT="https://..."; the placeholder cannot resolve, so a build
// without it never sends a device id to a host nobody chose.
#ifndef TOLVA_ANALYTICS_URL_DEFAULT
#define TOLVA_ANALYTICS_URL_DEFAULT "https://analytics.tolva.invalid"
#endif

namespace tolva {

namespace {

constexpr const char* kPlatform = "linux";
const std::string kAppVersion = app_package_info().version();

using Clock = std::function<std::chrono::system_clock::time_point()>;

std::uint64_t epoch_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

struct QueuedEvent {
  AnalyticsEvent ev;
  // Set once the event's line is in a failed-batch file, so that an event which keeps
  // failing is kept on disk once rather than once per failed period.
  bool recorded = false;
};

}  // namespace

struct AnalyticsState::Shared {
  AnalyticsOptions opts;
  Clock clock;
  std::string endpoint;

  mutable std::mutex queue_mu;
  std::deque<QueuedEvent> queue;

  std::mutex uid_mu;
  std::optional<std::string> uid;

  // Set when the state that started the uploaders is gone (the process-wide one never
  // goes): they end at their next wake-up and write nothing more.
  std::atomic<bool> stopped{false};

  void push(AnalyticsEvent ev) {
    std::lock_guard lk(queue_mu);
    if (queue.size() >= kAnalyticsQueueLimit) queue.pop_front();
    queue.push_back(QueuedEvent{std::move(ev), false});
  }

  std::vector<QueuedEvent> take_all() {
    std::lock_guard lk(queue_mu);
    std::vector<QueuedEvent> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    queue.clear();
    return out;
  }

  // The batch goes back in front of whatever was queued while it was away; the oldest go
  // first when that is more than the queue holds.
  void put_back(std::vector<QueuedEvent> batch) {
    std::lock_guard lk(queue_mu);
    queue.insert(queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    while (queue.size() > kAnalyticsQueueLimit) queue.pop_front();
  }

  std::optional<std::string> read_uid() {
    std::lock_guard lk(uid_mu);
    return uid;
  }
};

namespace {

std::string upload_body(const std::string& device_id, const std::optional<std::string>& uid,
                        const std::vector<QueuedEvent>& batch) {
  OrderedJson events = OrderedJson::array();
  for (const auto& q : batch) {
    OrderedJson e;
    e["event"] = q.ev.event;
    e["ts"] = q.ev.ts;
    if (q.ev.props) e["props"] = OrderedJson(*q.ev.props);
    events.push_back(std::move(e));
  }
  OrderedJson body;
  body["deviceId"] = device_id;
  body["appVersion"] = kAppVersion;
  body["platform"] = kPlatform;
  if (uid) body["uid"] = *uid;
  body["events"] = std::move(events);
  return compact(body);
}

std::string failed_line(const std::string& device_id, const std::optional<std::string>& uid, const AnalyticsEvent& ev) {
  Json line;
  line["deviceId"] = device_id;
  line["event"] = ev.event;
  line["props"] = ev.props ? *ev.props : Json(nullptr);
  line["ts"] = ev.ts;
  if (uid) line["uid"] = *uid;
  return compact(line) + "\n";
}

// Appends the lines of the events not yet on disk to the day's file in one write and marks
// them; any failure leaves them unmarked so a later failure can try again.
void record_failed_batch(std::vector<QueuedEvent>& batch, const std::string& device_id,
                         const std::optional<std::string>& uid, std::chrono::system_clock::time_point now) {
  auto home = home_dir();
  if (!home) return;
  std::string bytes;
  for (const auto& q : batch)
    if (!q.recorded) bytes += failed_line(device_id, uid, q.ev);
  if (bytes.empty()) return;
  fs::path dir = *home / ".tolva" / "analytics";
  if (!ensure_tolva_dir() || !create_dirs(dir)) return;
  fs::path file = dir / (utc_date_text(now) + ".jsonl");
  // The lines say what the user did: only the user reads them. Anything but a regular file
  // in the day file's place (a FIFO would block) is left alone.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) return;
  for (auto& q : batch) q.recorded = true;
}

Task<void> run_analytics_uploader(std::shared_ptr<AnalyticsState::Shared> shared, std::string device_id) {
  for (;;) {
    co_await sleep_for(shared->opts.period);
    if (shared->stopped.load()) co_return;
    auto batch = shared->take_all();
    if (batch.empty()) continue;
    auto uid = shared->read_uid();

    HttpRequest req;
    req.method = "POST";
    req.url = shared->endpoint;
    req.headers = {{"Content-Type", "application/json"}};
    req.body = upload_body(device_id, uid, batch);
    req.timeout = shared->opts.upload_timeout;
    auto res = co_await http_request(std::move(req));
    if (shared->stopped.load()) co_return;
    if (res && res->is_success()) continue;

    // Failures are not reported anywhere: the file and the re-queued events are the trace.
    auto now = shared->clock();
    // The frame outlives the wait, so the blocking pool may work on the batch in place.
    auto record = [&batch, &device_id, &uid, now] { record_failed_batch(batch, device_id, uid, now); };
    co_await run_blocking(std::move(record));
    shared->put_back(std::move(batch));
  }
}

std::string read_or_make_device_id() {
  if (!home_dir()) return new_uuid_v4();
  Json config = read_tolva_config_or_empty();
  if (auto it = config.find("deviceId"); it != config.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  std::string id = new_uuid_v4();
  // Not being able to keep the id only means the next run makes another.
  (void)edit_tolva_config([&](Json& obj) { obj["deviceId"] = id; }, {"", ""});
  return id;
}

}  // namespace

std::string analytics_base_url() { return service_url("ANALYTICS", TOLVA_ANALYTICS_URL_DEFAULT); }

std::string utc_date_text(std::chrono::system_clock::time_point t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd{day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

AnalyticsState::AnalyticsState(AnalyticsOptions opts) : shared_(std::make_shared<Shared>()) {
  shared_->clock = opts.clock ? opts.clock : Clock([] { return std::chrono::system_clock::now(); });
  shared_->endpoint = without_trailing_slashes(opts.base_url.empty() ? analytics_base_url() : opts.base_url) +
                      kAnalyticsPath;
  shared_->opts = std::move(opts);
  device_id_ = read_or_make_device_id();
}

AnalyticsState::~AnalyticsState() { shared_->stopped.store(true); }

void AnalyticsState::track(std::string event, std::optional<Json> props) {
  if (props && props->is_null()) props.reset();
  shared_->push(AnalyticsEvent{std::move(event), std::move(props), epoch_ms(shared_->clock())});
}

void AnalyticsState::set_uid(std::optional<std::string> uid) {
  std::lock_guard lk(shared_->uid_mu);
  shared_->uid = std::move(uid);
}

void AnalyticsState::start() {
  spawn(run_analytics_uploader(shared_, device_id_));
  track("app.launch", Json{{"platform", kPlatform}, {"version", kAppVersion}});
}

std::vector<AnalyticsEvent> AnalyticsState::queued() const {
  std::lock_guard lk(shared_->queue_mu);
  std::vector<AnalyticsEvent> out;
  for (const auto& q : shared_->queue) out.push_back(q.ev);
  return out;
}

AnalyticsState& analytics_state() {
  static AnalyticsState state;
  return state;
}

namespace {
// The state's first build reads and may write tolva.json: keep it off the scheduler.
Task<AnalyticsState*> state_ready() {
  auto get_state = [] { return &analytics_state(); };
  co_return co_await run_blocking(std::move(get_state));
}
}  // namespace

Task<Result<void>> start_analytics() {
  auto* s = co_await state_ready();
  s->start();
  co_return Result<void>{};
}

Task<Result<void>> track_event(std::string event, std::optional<Json> props) {
  auto* s = co_await state_ready();
  s->track(std::move(event), std::move(props));
  co_return Result<void>{};
}

Task<Result<void>> set_analytics_uid(std::optional<std::string> uid) {
  auto* s = co_await state_ready();
  s->set_uid(std::move(uid));
  co_return Result<void>{};
}

}  // namespace tolva
