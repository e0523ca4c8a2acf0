// The analytics queue, uploader and failed-batch files against a loopback server, with a
// short period and a clock the test sets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "app/analytics.hpp"
#include "local/paths.hpp"
#include "core/json.hpp"
#include "driver_client.hpp"
#include "http_fixture.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;

using test::read_bytes;
using test::write_bytes;

// Drives AnalyticsState from tracking to delivery: events enter a queue, an uploader posts the
// queue once per period, and a refused batch is written to a file named by UTC day and put back
// for the next tick. Tests observe this through the requests the loopback server recorded, the
// queue itself and the files under a temporary home. Each test creates the home before the state,
// which looks for its device id there on construction. Server and clock also come before the
// state, so they are destroyed after it.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_bytes(p));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Looks every 20 ms and once more after the limit, so a condition met during the last sleep still
// counts. It measures with the steady clock, which the hand-moved TestClock doesn't affect.
template <class F>
bool wait_until(F pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// A wall clock the test moves by hand.
struct TestClock {
  // Atomic because uploads run alongside the test, which moves the time while they may be reading
  // it.
  std::atomic<std::int64_t> ms;
  explicit TestClock(std::int64_t start) : ms(start) {}
  // The returned function holds a pointer to this clock, so the clock must outlive every state
  // given it.
  std::function<SysTime()> fn() {
    return [this] { return SysTime(std::chrono::milliseconds(ms.load())); };
  }
};

// 2024-02-29T23:59:59.500Z
constexpr std::int64_t kLeapNight = 1709251199500;

// The caller gives only how to answer; the method and path are filled in here, and the result is a
// route list of one.
Json upload_route(Json response) {
  response["method"] = "POST";
  response["path"] = kAnalyticsPath;
  return Json::array({response});
}

// Returns a copy taken at this moment. Later requests don't show up in it, so the waits call it
// afresh on each look.
std::vector<Json> uploads(const HttpFixture& server) {
  std::vector<Json> out;
  for (const auto& r : server.requests()) out.push_back(r);
  return out;
}

// The period is short so that several ticks fit in a test, yet long enough for a test to queue a
// few events before the first one.
AnalyticsOptions options(const HttpFixture& server, TestClock& clock, std::chrono::milliseconds period = 150ms) {
  AnalyticsOptions o;
  o.period = period;
  o.upload_timeout = 3000ms;
  o.clock = clock.fn();
  o.base_url = server.origin();
  return o;
}

// No upload within the test's lifetime.
AnalyticsOptions idle_options() {
  AnalyticsOptions o;
  o.period = 1h;
  return o;
}

// The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
// Upper-case digits don't match.
const std::regex kUuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST(Analytics, UploadBodyIsExactAndEmptyTicksSendNothing) {
  TempHome home;
  HttpFixture server(upload_route({{"status", 204}}));
  TestClock clock(kLeapNight);
  AnalyticsState state(options(server, clock));
  ASSERT_TRUE(std::regex_match(state.device_id(), kUuidV4)) << state.device_id();

  state.start();
  // This id never reaches the server. The uid belongs to the batch, not to each event, and the
  // value in force when the batch is sent is used.
  state.set_uid("user-7");
  state.track("chat.open", Json{{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}});
  // One millisecond between the events shows that the timestamp is taken when an event is tracked:
  // chat.close gets ...501 while the launch keeps ...500.
  clock.ms += 1;
  state.track("chat.close", Json(nullptr));
  state.set_uid(std::string());  // an empty text is still a user id
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 1; }));

  auto req = uploads(server)[0];
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["path"], kAnalyticsPath);
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  // Compared as text, so the member order counts too: the envelope has a fixed order, while the
  // keys inside props are sorted, "a" before "z". Null props are left out of an uploaded event.
  EXPECT_EQ(req["body"],
            R"({"deviceId":")" + state.device_id() +
                R"(","appVersion":"0.1.0","platform":"linux","uid":"","events":[)"
                R"({"event":"app.launch","ts":1709251199500,"props":{"platform":"linux","version":"0.1.0"}},)"
                R"({"event":"chat.open","ts":1709251199500,"props":{"a":{"b":null,"y":true},"z":1}},)"
                R"({"event":"chat.close","ts":1709251199501}]})");

  // The batch is gone after a 2xx; further ticks find an empty queue and stay quiet.
  std::this_thread::sleep_for(600ms);
  // The sleep covers four 150 ms periods, enough for an empty batch to have shown itself.
  EXPECT_EQ(uploads(server).size(), 1u);
  EXPECT_TRUE(state.queued().empty());
  // The folder is created for failed batches, and none has failed here.
  EXPECT_FALSE(fs::exists(home.path() / ".tolva" / "analytics"));

  // Without a user id the body has no "uid" member at all, unlike the empty id above, which is
  // sent as "".
  state.set_uid(std::nullopt);
  state.track("later", std::nullopt);
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 2; }));
  EXPECT_EQ(uploads(server)[1]["body"], R"({"deviceId":")" + state.device_id() +
                                            R"(","appVersion":"0.1.0","platform":"linux","events":[)"
                                            R"({"event":"later","ts":1709251199501}]})");
}

TEST(Analytics, FailedBatchIsFiledOnceAndRequeued) {
  TempHome home;
  HttpFixture server(upload_route({{"status", 500}}));
  TestClock clock(kLeapNight);
  AnalyticsState state(options(server, clock));
  state.set_uid("u1");
  state.start();
  state.track("a", Json{{"k", "v"}});
  state.track("b", std::nullopt);

  auto dir = home.path() / ".tolva" / "analytics";
  auto day1 = dir / "2024-02-29.jsonl";
  // Each failed tick sends the same events again, and the file keeps one line per event.
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() >= 3; }));
  // Equal bodies show that the batch returns to the queue in its old order, with nothing lost or
  // doubled.
  auto reqs = uploads(server);
  EXPECT_EQ(reqs[1]["body"], reqs[0]["body"]);
  EXPECT_EQ(reqs[2]["body"], reqs[0]["body"]);
  std::string id = state.device_id();
  // Each line stands alone, so it repeats the device and user ids that an upload states once. Its
  // keys are sorted, and missing props are written as null, where an upload omits them.
  EXPECT_EQ(
      lines_of(day1),
      (std::vector<std::string>{
          R"({"deviceId":")" + id +
              R"(","event":"app.launch","props":{"platform":"linux","version":"0.1.0"},"ts":1709251199500,"uid":"u1"})",
          R"({"deviceId":")" + id + R"(","event":"a","props":{"k":"v"},"ts":1709251199500,"uid":"u1"})",
          R"({"deviceId":")" + id + R"(","event":"b","props":null,"ts":1709251199500,"uid":"u1"})",
      }));
  // The closing newline lets the next append begin on a line of its own.
  EXPECT_EQ(read_bytes(day1).back(), '\n');
  // The lines say what the user did: only the user reads them.
  EXPECT_EQ(fs::status(day1).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(home.path() / ".tolva").permissions(), fs::perms(0700));

  // Just after midnight UTC a new failure goes to the new day's file, holding only the
  // event that was not on disk yet; without a user id the line has no uid.
  clock.ms = kLeapNight + 1000;
  state.set_uid(std::nullopt);
  state.track("c", std::nullopt);
  auto day2 = dir / "2024-03-01.jsonl";
  ASSERT_TRUE(wait_until([&] { return lines_of(day2).size() == 1; }));
  EXPECT_EQ(lines_of(day2)[0], R"({"deviceId":")" + id + R"(","event":"c","props":null,"ts":1709251200500})");
  auto before = uploads(server).size();
  // With a single uploader, the second further request can't leave before the first has failed and
  // been filed, so the line counts below cover at least one complete retry.
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() >= before + 2; }));
  EXPECT_EQ(lines_of(day1).size(), 3u);
  EXPECT_EQ(lines_of(day2).size(), 1u);
  auto last = parse_json(uploads(server).back()["body"].get<std::string>());
  ASSERT_TRUE(last);
  // The launch event, a and b come back ahead of c, so c sits at index 3.
  ASSERT_EQ((*last)["events"].size(), 4u);
  EXPECT_EQ((*last)["events"][3]["event"], "c");
  // The retried batch carries the current user state, here none, although the first three events
  // were filed under u1.
  EXPECT_FALSE(last->contains("uid"));
}

TEST(Analytics, QueueKeepsTheNewest500) {
  TempHome home;
  HttpFixture server(upload_route({{"status", 200}}));
  TestClock clock(kLeapNight);
  AnalyticsState state(options(server, clock, 1h));
  // The state is never started, so there is no launch event and nothing drains the queue. The loop
  // tracks 501 events, one above the cap, which pushes out e0.
  for (int i = 0; i <= 500; ++i) state.track("e" + std::to_string(i), std::nullopt);
  auto q = state.queued();
  ASSERT_EQ(q.size(), 500u);
  EXPECT_EQ(q.front().event, "e1");
  EXPECT_EQ(q.back().event, "e500");
}

TEST(Analytics, FailingBatchMeetsNewEventsWithinTheCap) {
  TempHome home;
  // After the launch event goes through, an upload fails slowly enough for 300 more
  // events to arrive meanwhile.
  HttpFixture server(upload_route(
      {{"sequence", Json::array({{{"status", 200}}, {{"status", 500}, {"delayMs", 800}}, {{"status", 200}}})}}));
  TestClock clock(kLeapNight);
  AnalyticsState state(options(server, clock, 300ms));
  state.start();
  // The launch event must be gone first, or it would take a place in the batches counted below.
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 1; }));
  for (int i = 0; i < 300; ++i) state.track("e" + std::to_string(i), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 2; }));
  // The server has the batch but holds its answer for 800 ms, so these events reach the queue
  // while the batch is out. Together they make 600.
  for (int i = 300; i < 600; ++i) state.track("e" + std::to_string(i), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 3; }));

  auto failed = parse_json(uploads(server)[1]["body"].get<std::string>());
  auto retried = parse_json(uploads(server)[2]["body"].get<std::string>());
  ASSERT_TRUE(failed && retried);
  EXPECT_EQ((*failed)["events"].size(), 300u);
  // Batch first, newer events after, the 100 oldest of the batch dropped.
  ASSERT_EQ((*retried)["events"].size(), 500u);
  // e100 to e299 fill the first 200 places and e300 to e599 the other 300.
  EXPECT_EQ((*retried)["events"][0]["event"], "e100");
  EXPECT_EQ((*retried)["events"][199]["event"], "e299");
  EXPECT_EQ((*retried)["events"][200]["event"], "e300");
  EXPECT_EQ((*retried)["events"][499]["event"], "e599");
  auto day = home.path() / ".tolva" / "analytics" / "2024-02-29.jsonl";
  auto lines = lines_of(day);
  // The file holds the whole failed batch, including e0 to e99, which the cap dropped from the
  // queue. The third upload succeeds and adds no lines.
  ASSERT_EQ(lines.size(), 300u);
  EXPECT_NE(lines.front().find(R"("event":"e0")"), std::string::npos);
  EXPECT_NE(lines.back().find(R"("event":"e299")"), std::string::npos);
}

TEST(Analytics, ServerThatNeverAnswersTimesOutAfterTenSeconds) {
  TempHome home;
  // The delay is the largest 32-bit signed value, about 24 days, so no answer comes while the test
  // runs.
  HttpFixture server(upload_route({{"delayMs", 2147483647}}));
  TestClock clock(kLeapNight);
  auto opts = options(server, clock, 100ms);
  // The helper shortens the timeout to 3 seconds; this puts the default back, as the default is
  // what's being measured.
  opts.upload_timeout = AnalyticsOptions{}.upload_timeout;
  ASSERT_EQ(opts.upload_timeout, 10s);
  AnalyticsState state(std::move(opts));
  state.start();
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 1; }));
  auto sent = std::chrono::steady_clock::now();
  auto day = home.path() / ".tolva" / "analytics" / "2024-02-29.jsonl";
  // The day file appears once the upload has been given up, so it marks the timeout. The limit is
  // raised because wait_until's own 10 seconds would run out at about the same moment.
  ASSERT_TRUE(wait_until([&] { return fs::exists(day); }, 20s));
  auto waited = std::chrono::steady_clock::now() - sent;
  // The start is noted only after polling has seen the request, slightly late, so the measured
  // wait can fall a little short of 10 seconds.
  EXPECT_GE(waited, 9500ms);
  EXPECT_LT(waited, 14s);
  EXPECT_EQ(lines_of(day).size(), 1u);
}

TEST(Analytics, WithoutHomeNothingIsWrittenAndEventsStayQueued) {
  TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // The working folder is where ./.tolva would appear if the rule were broken.
  struct Cwd {
    fs::path old = fs::current_path();
    // cwd is declared after home and so destroyed before it, which moves the process out of the
    // temporary folder before that goes away.
    ~Cwd() { fs::current_path(old); }
  } cwd;
  fs::current_path(home.path());
  {
    HttpFixture server(upload_route({{"status", 503}}));
    TestClock clock(kLeapNight);
    AnalyticsState a(options(server, clock));
    // Never started; it exists to compare ids. With nowhere to store one, each state makes its
    // own.
    AnalyticsState b(options(server, clock, 1h));
    EXPECT_TRUE(std::regex_match(a.device_id(), kUuidV4));
    EXPECT_NE(a.device_id(), b.device_id());
    a.start();
    ASSERT_TRUE(wait_until([&] { return uploads(server).size() >= 2; }));
    auto reqs = uploads(server);
    // A failed batch is queued again even when it can't be filed.
    EXPECT_EQ(reqs[0]["body"], reqs[1]["body"]);
  }
  // Checked after the block has destroyed both states. The home is also the working folder, so a
  // relative path would show up here.
  EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST(Analytics, DeviceIdIsKeptOrReplaced) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no tolva.json
    std::optional<std::string> kept;  // the id expected to survive
    Json other;                       // members expected beside deviceId afterwards
  };
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, Json::object()},
      {"array", "[]", std::nullopt, Json::object()},
      {"not json", "{oops", std::nullopt, Json::object()},
      {"empty id", R"({"deviceId": ""})", std::nullopt, Json::object()},
      {"numeric id", R"({"deviceId": 5, "ui": {"theme": "green"}})", std::nullopt, Json{{"ui", {{"theme", "green"}}}}},
      {"kept", R"({"deviceId": " abc ", "version": 1})", " abc ", Json{{"version", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    auto cfg = home.path() / ".tolva" / "tolva.json";
    // The file must be in place before the state is built, because the id is read then.
    if (c.file) write_bytes(cfg, *c.file);
    AnalyticsState state(idle_options());
    if (c.kept) {
      EXPECT_EQ(state.device_id(), *c.kept);
      // Comparing bytes would reveal a rewrite even if the members stayed the same. The kept id
      // includes its spaces, so it isn't trimmed.
      EXPECT_EQ(read_bytes(cfg), *c.file);  // nothing written
      continue;
    }
    EXPECT_TRUE(std::regex_match(state.device_id(), kUuidV4)) << state.device_id();
    // Content that isn't a JSON object is replaced whole, but an object loses only its bad id: the
    // numeric 5 gives way to a new UUID and "ui" stays.
    Json expect = c.other;
    expect["deviceId"] = state.device_id();
    EXPECT_EQ(read_bytes(cfg), pretty(expect));
    struct stat st;
    ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
    // The mask leaves just the permission bits: the owner may read and write, others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The next run finds it.
    AnalyticsState again(idle_options());
    EXPECT_EQ(again.device_id(), state.device_id());
  }
}

TEST(Analytics, EachStartAddsAnUploaderAndALaunchEvent) {
  TempHome home;
  // Requests hang, so a second request while the first is open can only come from a
  // second uploader.
  HttpFixture server(upload_route({{"delayMs", 2147483647}}));
  TestClock clock(kLeapNight);
  AnalyticsState state(options(server, clock, 200ms));
  state.start();
  state.start();
  // Read before the first 200 ms tick, while both launch events are still queued.
  auto q = state.queued();
  ASSERT_EQ(q.size(), 2u);
  for (const auto& e : q) {
    EXPECT_EQ(e.event, "app.launch");
    EXPECT_EQ(*e.props, (Json{{"platform", "linux"}, {"version", "0.1.0"}}));
  }
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 1; }));
  state.track("second", std::nullopt);
  ASSERT_TRUE(wait_until([&] { return uploads(server).size() == 2; }, 60s));
  auto first = parse_json(uploads(server)[0]["body"].get<std::string>());
  ASSERT_TRUE(first);
  // Whichever uploader ticks first takes both launch events in one batch and leaves the other an
  // empty queue.
  EXPECT_EQ((*first)["events"].size(), 2u);
  // Only the presence of the event is checked, as the launch events may be back in the queue
  // beside it once their upload times out.
  EXPECT_NE(uploads(server)[1]["body"].get<std::string>().find(R"("event":"second")"), std::string::npos);
}

TEST(Analytics, UtcDateText) {
  using std::chrono::milliseconds;
  EXPECT_EQ(utc_date_text(SysTime(milliseconds(0))), "1970-01-01");
  EXPECT_EQ(utc_date_text(SysTime(milliseconds(kLeapNight))), "2024-02-29");
  EXPECT_EQ(utc_date_text(SysTime(milliseconds(kLeapNight + 500))), "2024-03-01");
  // One millisecond before the epoch belongs to the previous day, so negative times must round
  // down; rounding toward zero would give 1970-01-01.
  EXPECT_EQ(utc_date_text(SysTime(milliseconds(-1))), "1969-12-31");
}

TEST(AnalyticsCommands, RowsReadTheirArgumentsAndKeepTheDeviceId) {
  TempHome home;
  // The upload address is a loopback port, and no check below depends on anything answering there.
  test::DriverClient d({"--no-setup"}, {{"TOLVA_ANALYTICS_URL", "http://127.0.0.1:9"}});
  for (const auto& args :
       {Json{{"event", "a"}}, Json{{"event", "b"}, {"props", nullptr}}, Json{{"event", "c"}, {"props", {{"x", 1}}}}}) {
    auto r = d.call("track_event", args);
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_TRUE(r["value"].is_null());
  }
  // "props" may be missing or null, but a missing "event" is refused by name.
  EXPECT_EQ(d.call("track_event", Json::object())["error"], "command track_event missing required key event");
  EXPECT_EQ(d.call("set_analytics_uid", {{"uid", nullptr}})["ok"], true);
  EXPECT_EQ(d.call("set_analytics_uid", {{"uid", "u"}})["ok"], true);
  auto bad = d.call("set_analytics_uid", {{"uid", 3}});
  EXPECT_EQ(bad["ok"], false);
  // rfind with position 0 tests for a prefix. The rest of the text, which describes the type
  // mismatch, is left open.
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid args `uid` for command `set_analytics_uid`: ", 0), 0u)
      << bad;
  EXPECT_EQ(d.call("start_analytics")["ok"], true);
  // The driver has to end before its config file is read.
  EXPECT_EQ(d.finish(), 0);
  auto cfg = parse_json(read_bytes(home.path() / ".tolva" / "tolva.json"));
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(std::regex_match((*cfg)["deviceId"].get<std::string>(), kUuidV4));
}

}  // namespace
}  // namespace tolva
