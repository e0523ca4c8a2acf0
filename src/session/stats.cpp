#include "session/stats.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "local/paths.hpp"
#include "core/fast_json.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "session/chat.hpp"
#include "session/session_lines.hpp"

namespace tolva {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDayMs = 86400000;
constexpr std::int64_t kMaxSampleMs = 43200000;
constexpr std::size_t kMaxScanWorkers = 8;
// Below this much to read per reader, one more reader does not pay for its start.
constexpr std::uintmax_t kBytesPerScanWorker = std::uintmax_t{1} << 20;

// An optional "+" or "-" and digits only, fitting in 64 bits.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value still fits.
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (v < (INT64_MIN + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

std::int64_t leap_years_through(std::int64_t y) { return y / 4 - y / 100 + y / 400; }

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// One file's share of the scan, kept apart until the file has proved to be text.
struct FileTally {
  std::uint32_t users = 0;
  double sample_sum = 0;
  std::uint64_t samples = 0;
  std::optional<std::int64_t> last_user;
};

// Could this line be an object whose "type" is "message"? Without the literal word, only
// a line with an escape could still spell it.
bool may_be_message_line(std::string_view line) {
  if (line.find("\"message\"") != std::string_view::npos) return true;
  return line.find('\\') != std::string_view::npos;
}

// What the scan uses of a line: top-level `type` and `timestamp` (when texts) and
// /message/role (when `message` is an object and `role` a text).
struct LineFields {
  std::string type;
  std::optional<std::string> timestamp;
  std::optional<std::string> role;
};

std::optional<LineFields> line_fields(SessionLineReader& reader, std::string_view line) {
  LineFields f;
  simdjson::dom::element root;
  auto error = parse_mending_surrogates(reader.parser(), line, true, root);
  if (!error) {
    simdjson::dom::object obj;
    if (root.get_object().get(obj)) return std::nullopt;
    std::string_view text;
    if (obj.at_key("type").get_string().get(text)) return std::nullopt;
    f.type = text;
    if (!obj.at_key("timestamp").get_string().get(text)) f.timestamp = std::string(text);
    simdjson::dom::object message;
    if (!obj.at_key("message").get_object().get(message) && !message.at_key("role").get_string().get(text))
      f.role = std::string(text);
    return f;
  }
  // simdjson refuses integers beyond 64 bits, which are valid JSON: such a line is read
  // again by the general reader, which keeps them as floating-point numbers.
  if (error != simdjson::NUMBER_ERROR && error != simdjson::NUMBER_OUT_OF_RANGE) return std::nullopt;
  auto parsed = parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto type = parsed->find("type");
  if (type == parsed->end() || !type->is_string()) return std::nullopt;
  f.type = type->get<std::string>();
  if (auto ts = parsed->find("timestamp"); ts != parsed->end() && ts->is_string()) f.timestamp = ts->get<std::string>();
  if (auto m = parsed->find("message"); m != parsed->end() && m->is_object()) {
    if (auto r = m->find("role"); r != m->end() && r->is_string()) f.role = r->get<std::string>();
  }
  return f;
}

void tally_line(SessionLineReader& reader, std::string_view line, std::int64_t start, std::int64_t end, FileTally& t) {
  if (!may_be_message_line(line)) return;
  auto fields = line_fields(reader, line);
  if (!fields || fields->type != "message") return;

  std::optional<std::int64_t> time;
  if (fields->timestamp) time = parse_timestamp_ms(*fields->timestamp);
  if (time && (*time < start || *time >= end)) return;

  if (!fields->role) return;
  const std::string_view role = *fields->role;
  if (role == "user") {
    ++t.users;
    t.last_user = time;
  } else if (role == "assistant") {
    if (t.last_user && time && *time > *t.last_user) {
      std::int64_t diff = *time - *t.last_user;
      if (diff <= kMaxSampleMs) {
        t.sample_sum += static_cast<double>(diff);
        ++t.samples;
      }
    }
    t.last_user.reset();
  }
}

// A scan that fails counts as an empty one.
Task<TodayScan> scan_on_pool(fs::path base) {
  std::optional<TodayScan> out;
  try {
    out = co_await scan_today_sessions_parallel(std::move(base), now_millis());
  } catch (const std::exception&) {
  }
  co_return out.value_or(TodayScan{});
}

}  // namespace

void to_json(OrderedJson& j, const GatewayStats& s) {
  j = OrderedJson::object();
  j["uptime_ms"] = s.uptime_ms ? OrderedJson(*s.uptime_ms) : OrderedJson(nullptr);
  j["today_requests"] = s.today_requests;
  j["avg_response_ms"] = s.avg_response_ms ? OrderedJson(*s.avg_response_ms) : OrderedJson(nullptr);
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  if (text.size() < 19) return std::nullopt;
  for (std::size_t i = 0; i < 19; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
  }
  auto field = [&](std::size_t pos, std::size_t len) { return parse_signed(text.substr(pos, len)); };
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2),
       second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

  std::int64_t millis = 0;
  if (text.size() > 20 && text[19] == '.') {
    std::string_view frac = text.substr(20);
    auto n = parse_signed(frac);
    if (!n) return std::nullopt;
    if (frac.size() == 1)
      millis = *n * 100;
    else if (frac.size() == 2)
      millis = *n * 10;
    else if (frac.size() == 3)
      millis = *n;
    else
      millis = *parse_signed(frac.substr(0, 3));
  }
  if (*year < 1970) return std::nullopt;
  if (*month > 13) return std::nullopt;

  std::int64_t days = 365 * (*year - 1970) + (leap_years_through(*year - 1) - leap_years_through(1969));
  static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (std::int64_t m = 1; m < *month && m <= 12; ++m) {
    days += kMonthDays[m - 1];
    if (m == 2 && is_leap(*year)) days += 1;
  }
  return (days + *day - 1) * kDayMs + *hour * 3600000 + *minute * 60000 + *second * 1000 + millis;
}

namespace {

struct DayWindow {
  std::int64_t start;
  std::int64_t end;
};

DayWindow utc_day_of(std::uint64_t now_ms) {
  const std::int64_t start = static_cast<std::int64_t>(now_ms / kDayMs) * kDayMs;
  return {start, start + kDayMs};
}

// A session file that may hold today's lines, with its size for sharing out the reading.
struct SessionFile {
  fs::path path;
  std::uintmax_t bytes = 0;
};

// The session files that may hold today's lines, in the order the folders list them.
std::vector<SessionFile> today_session_files(const fs::path& base, std::int64_t start) {
  std::vector<SessionFile> out;
  std::error_code ec;
  fs::directory_iterator agents(base / "agents", ec);
  if (ec) return out;
  for (; agents != fs::directory_iterator(); agents.increment(ec)) {
    if (ec) break;
    fs::directory_iterator files(agents->path() / "sessions", ec);
    if (ec) {
      ec.clear();
      continue;
    }
    for (; files != fs::directory_iterator(); files.increment(ec)) {
      if (ec) break;
      const fs::path& p = files->path();
      const std::string name = p.filename().string();
      if (!is_valid_utf8(name) || !name.ends_with(".jsonl") || name.find(".deleted") != std::string::npos) continue;
      // The entry's own time: a link counts by when the link changed.
      struct stat st {};
      const bool known = ::lstat(p.c_str(), &st) == 0;
      std::int64_t mtime = known ? mtime_ms(st) : 0;
      if (mtime < start) continue;
      // The size only shares out the work; a link's is its target's.
      std::uintmax_t bytes = known ? static_cast<std::uintmax_t>(st.st_size) : 0;
      if (known && S_ISLNK(st.st_mode))
        bytes = ::stat(p.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
      out.push_back({p, bytes});
    }
    ec.clear();
  }
  return out;
}

// One file's tally, or nothing when the file does not count (unreadable, not text).
std::optional<FileTally> tally_file(SessionLineReader& reader, const fs::path& p, DayWindow day) {
  FileTally t;
  bool text = reader.read(p, [&](std::string_view line) {
    tally_line(reader, line, day.start, day.end, t);
    return true;
  });
  if (!text) return std::nullopt;
  return t;
}

// The files' tallies added up in the files' order, so that the mean comes out the same
// to the last bit however the files were read.
TodayScan merge_tallies(const std::vector<std::optional<FileTally>>& tallies) {
  TodayScan out;
  double sample_sum = 0;
  std::uint64_t samples = 0;
  for (const auto& t : tallies) {
    if (!t) continue;
    out.user_messages += t->users;
    sample_sum += t->sample_sum;
    samples += t->samples;
  }
  if (samples > 0) out.mean_response_ms = sample_sum / static_cast<double>(samples);
  return out;
}

// The files of one scan and their tallies, shared by its readers. Each reader takes the
// next file, the largest first so that the last ones to finish are short, until none is
// left; a tally lands at the file's place in the listing, which fixes the sum's order.
struct SharedScan {
  std::vector<SessionFile> files;
  std::vector<std::size_t> order;
  DayWindow day{};
  std::vector<std::optional<FileTally>> tallies;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable idle;
  std::size_t reading = 0;  // helpers between their first and last look at the files
};

void read_shared(SharedScan& s) {
  SessionLineReader reader;
  for (;;) {
    const std::size_t k = s.next.fetch_add(1, std::memory_order_relaxed);
    if (k >= s.order.size()) return;
    const std::size_t i = s.order[k];
    try {
      s.tallies[i] = tally_file(reader, s.files[i].path, s.day);
    } catch (const std::exception&) {
      // A file whose reading failed counts as one that could not be read.
    }
  }
}

// A helper may start after the scan is over; it then finds no file left and leaves the
// tallies alone.
void help_shared(const std::shared_ptr<SharedScan>& s) {
  {
    std::lock_guard lk(s->mu);
    ++s->reading;
  }
  read_shared(*s);
  {
    std::lock_guard lk(s->mu);
    --s->reading;
  }
  s->idle.notify_all();
}

void start_on_blocking_pool(std::function<void()> helper) { asio::post(blocking_pool(), std::move(helper)); }

}  // namespace

TodayScan scan_today_sessions(const fs::path& base, std::uint64_t now_ms) {
  const DayWindow day = utc_day_of(now_ms);
  SessionLineReader reader;
  std::vector<std::optional<FileTally>> tallies;
  for (const auto& f : today_session_files(base, day.start)) tallies.push_back(tally_file(reader, f.path, day));
  return merge_tallies(tallies);
}

std::size_t session_scan_workers(std::size_t files, std::uintmax_t bytes) {
  // A reader that joins late costs a thread's wake-up and its buffers: a small scan is
  // over sooner on one thread. As many readers as the machine has cores, and never the
  // whole blocking pool: the status refresh's own HTTP probe and other callers' jobs still
  // find a thread.
  const std::uintmax_t by_bytes = std::max<std::uintmax_t>(1, bytes / kBytesPerScanWorker);
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::min({std::max<std::size_t>(1, files),
                   static_cast<std::size_t>(std::min<std::uintmax_t>(by_bytes, kMaxScanWorkers)), cores,
                   kMaxScanWorkers});
}

TodayScan scan_today_sessions_shared(const fs::path& base, std::uint64_t now_ms, const StartScanHelper& start_helper,
                                     std::size_t readers) {
  auto s = std::make_shared<SharedScan>();
  s->day = utc_day_of(now_ms);
  s->files = today_session_files(base, s->day.start);
  if (s->files.empty()) return TodayScan{};
  s->tallies.resize(s->files.size());
  s->order.resize(s->files.size());
  std::uintmax_t bytes = 0;
  for (std::size_t i = 0; i < s->files.size(); ++i) {
    s->order[i] = i;
    bytes += s->files[i].bytes;
  }
  std::stable_sort(s->order.begin(), s->order.end(),
                   [&files = s->files](std::size_t a, std::size_t b) { return files[a].bytes > files[b].bytes; });

  if (readers == 0) readers = session_scan_workers(s->files.size(), bytes);
  readers = std::min(readers, s->files.size());
  for (std::size_t h = 1; h < readers; ++h) {
    try {
      start_helper([s] { help_shared(s); });
    } catch (const std::exception&) {
      break;  // fewer helpers: this thread reads what they would have
    }
  }
  // This thread reads too, so the scan ends even when no helper ever starts; then it waits
  // only for the files that helpers are still reading.
  read_shared(*s);
  std::unique_lock lk(s->mu);
  s->idle.wait(lk, [&] { return s->reading == 0; });
  return merge_tallies(s->tallies);
}

Task<TodayScan> scan_today_sessions_parallel(fs::path base, std::uint64_t now_ms) {
  auto job = [base = std::move(base), now_ms] {
    return scan_today_sessions_shared(base, now_ms, start_on_blocking_pool);
  };
  co_return co_await run_blocking(std::move(job));
}

fs::path stats_base_folder() {
  if (auto home = home_dir()) return *home / ".openclaw";
  return fs::path("~/.openclaw");
}

Task<std::optional<std::uint64_t>> probe_uptime(std::string ready_url, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = std::move(ready_url);
  req.headers.emplace_back("Host", "localhost");
  req.timeout = timeout;
  auto resp = co_await http_request(std::move(req));
  // The status is not looked at: a JSON body counts whatever it is.
  if (!resp) co_return std::nullopt;
  auto body = parse_json(resp->body);
  if (!body || !body->is_object()) co_return std::nullopt;
  auto it = body->find("uptimeMs");
  if (it == body->end() || !it->is_number_unsigned()) co_return std::nullopt;
  co_return it->get<std::uint64_t>();
}

Task<GatewayStats> gateway_stats_from(std::string ready_url, std::chrono::milliseconds timeout, fs::path base) {
  using namespace asio::experimental::awaitable_operators;
  auto [uptime, today] = co_await (probe_uptime(std::move(ready_url), timeout) && scan_on_pool(std::move(base)));
  GatewayStats s;
  s.uptime_ms = uptime;
  s.today_requests = today.user_messages;
  s.avg_response_ms = today.mean_response_ms;
  co_return s;
}

Task<Result<GatewayStats>> get_gateway_stats() {
  co_return co_await gateway_stats_from("http://localhost:18789/ready", std::chrono::milliseconds(600),
                                        stats_base_folder());
}

}  // namespace tolva
