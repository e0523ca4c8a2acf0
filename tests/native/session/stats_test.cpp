// Usage statistics: the timestamp reader, the scan of today's session files, and the
// /ready probe against the fake gateway.

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "core/async.hpp"
#include "fake_gateway.hpp"
#include "session/stats.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the fields as UTC through timegm, so the machine's time zone has no say in the wanted
// values. A tm counts years from 1900 and months from 0, hence the two subtractions: utc_ms(2026,
// 1, 29, 10) gives 1769680800000.
std::int64_t utc_ms(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// The reader goes by position, and the table pins how far it bends. Month 13 rolls over to January
// 2027, but month 14 is refused and month 0 reads as January. Day 0 is the last day of the month
// before, and hour 24 is the next midnight.
TEST(Timestamp, Table) {
  const std::int64_t base = utc_ms(2026, 1, 29, 10, 0, 0);
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  };
  // A fraction is read as thousandths: ".5" is padded to 500 ms, and ".123456" is cut, not
  // rounded, to 123. The first row wants the value 0, which differs from no value: the epoch
  // itself is a time, and the second before it is not.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-01-29T10:00:00Z", base},
      {"2026-01-29T10:00:00.000Z", base},
      {"2026-01-29T10:00:00.5Z", base + 500},
      {"2026-01-29T10:00:00.12Z", base + 120},
      {"2026-01-29T10:00:00.123Z", base + 123},
      {"2026-01-29T10:00:00.123456Z", base + 123},
      {"2026-01-29T10:00:00ZZZ", base},
      {"2026-01-29T10:00:00+08:00", base},            // an offset right after the seconds is ignored
      {"2026-01-29T10:00:00.5+08:00", std::nullopt},  // after a fraction it spoils the time
      {"2026-01-29T10:00:00.", base},                 // a dot alone is no fraction
      {"2026-01-29T10:00:00.x1", std::nullopt},
      {"2026/01/29 10:00:00", base},  // separators are not looked at
      {"2026-+1-29T10:00:00", base},
      {"2026-0a-29T10:00:00", std::nullopt},
      {"2026-01-29T10:00:0", std::nullopt},          // 18 bytes
      {"2026-01-29T10:00:0\xc3\xa9", std::nullopt},  // not ASCII within the first 19 bytes
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2024-03-01T00:00:00Z", utc_ms(2024, 3, 1)},  // after a leap February
      {"2100-03-01T00:00:00Z", utc_ms(2100, 3, 1)},  // 2100 is no leap year
      {"2000-03-01T00:00:00Z", utc_ms(2000, 3, 1)},  // 2000 is one
      {"2026-01-00T00:00:00Z", utc_ms(2025, 12, 31)},
      {"2026-01-29T24:00:00Z", utc_ms(2026, 1, 30)},
      {"2026-13-01T00:00:00Z", utc_ms(2027, 1, 1)},
      {"2026-14-01T00:00:00Z", std::nullopt},
      {"2026-00-01T00:00:00Z", utc_ms(2026, 1, 1)},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp_ms(c.text), c.want) << c.text;
}

// Gives each test a private home and helpers that write session files into it. The lines carry
// fixed times on the day of now_; some are later than its 15:00 and still count, so in these tests
// now_ picks the day and is no upper limit.
class Scan : public ::testing::Test {
 protected:
  // "Today" is 2026-01-29 (UTC) for every scan here; files written now are newer.
  const std::uint64_t now_ = static_cast<std::uint64_t>(utc_ms(2026, 1, 29, 15, 0, 0));

  fs::path base() { return home_.path() / ".openclaw"; }
  // `rel` starts at the agent's name: "main/sessions/a.jsonl" is a session of agent "main". Cases
  // call this after the whole base was removed, so the write has to bring missing folders with it.
  void file(const std::string& rel, const std::string& text) { test::write_bytes(base() / "agents" / rel, text); }
  // Without `ts` the key is left out altogether, not set to null. The closing newline lets calls
  // be joined with + into one file's text.
  static std::string line(const char* role, std::optional<std::string> ts) {
    Json j = {{"type", "message"}, {"message", {{"role", role}, {"content", "x"}}}};
    if (ts) j["timestamp"] = *ts;
    return j.dump() + "\n";
  }
  static std::string at(const char* hms) { return std::string("2026-01-29T") + hms + ".000Z"; }

  TempHome home_;
};

// Runs each layout through the one-thread scan and the parallel one, against the same wanted
// figures. A mean of nothing says there was no sample at all, which must not come out as 0.
TEST_F(Scan, PairsAndCounts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::uint32_t users;
    std::optional<double> mean;
  };
  // Twelve hours, 12 * 3600 * 1000 = 43200000 ms, is the longest gap that still counts. An answer
  // uses up its question, and an untimed user line replaces a timed one, so the answers after it
  // pair with nothing. Lines of other days leave a waiting question alone: 09:00:00 still pairs
  // with 09:00:04, giving 4000. Gaps are pooled over files and agents: (1000 + 3000) / 2 = 2000.
  const std::vector<Case> cases = {
      {"one pair",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00")) + line("assistant", at("10:00:05"))}},
       1,
       5000},
      {"thirteen hours is no sample",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00")) + line("assistant", at("23:00:00"))}},
       1,
       std::nullopt},
      {"twelve hours is",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00")) + line("assistant", at("22:00:00"))}},
       1,
       43200000},
      {"second answer gives none",
       {{"main/sessions/a.jsonl",
         line("user", at("10:00:00")) + line("assistant", at("10:00:01")) + line("assistant", at("10:00:02"))}},
       1,
       1000},
      {"measured from the later user line",
       {{"main/sessions/a.jsonl",
         line("user", at("10:00:00")) + line("user", at("10:01:00")) + line("assistant", at("10:01:03"))}},
       2,
       3000},
      {"no pairs across files",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00"))},
        {"main/sessions/b.jsonl", line("assistant", at("10:00:02"))}},
       1,
       std::nullopt},
      {"untimed user counts, pairs with nothing",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00")) + line("user", std::nullopt) +
                                      line("assistant", at("10:00:09")) + line("assistant", at("10:00:10"))}},
       2,
       std::nullopt},
      {"yesterday's lines are skipped whole",
       {{"main/sessions/a.jsonl", line("user", "2026-01-28T23:59:59Z") + line("user", at("09:00:00")) +
                                      line("assistant", "2026-01-30T00:00:00Z") + line("assistant", at("09:00:04"))}},
       1,
       4000},
      {"answer before the question is no sample",
       {{"main/sessions/a.jsonl", line("user", at("10:00:05")) + line("assistant", at("10:00:05"))}},
       1,
       std::nullopt},
      {"mean over files and agents",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00")) + line("assistant", at("10:00:01"))},
        {"helper/sessions/b.jsonl", line("user", at("11:00:00")) + line("assistant", at("11:00:03"))}},
       2,
       2000},
      {"other roles and lines change nothing",
       {{"main/sessions/a.jsonl",
         line("user", at("10:00:00")) + line("toolResult", at("10:00:01")) + "garbage\n" +
             R"({"type":"custom","message":{"role":"user"},"timestamp":"2026-01-29T10:00:01Z"})"
             "\n" +
             R"({"type":"message","message":{"role":5},"timestamp":"2026-01-29T10:00:01Z"})"
             "\r\n" +
             line("assistant", at("10:00:02"))}},
       1,
       2000},
      {"escaped type still counts",
       {{"main/sessions/a.jsonl",
         R"({"type":"m\u0065ssage","timestamp":"2026-01-29T10:00:00Z","message":{"role":"user"}})"}},
       1,
       std::nullopt},
      {"names that are never read",
       {{"main/sessions/a.deleted.jsonl", line("user", at("10:00:00"))},
        {"main/sessions/a.jsonl.deleted", line("user", at("10:00:00"))},
        {"main/sessions/a.json", line("user", at("10:00:00"))},
        {"main/sessions.jsonl", line("user", at("10:00:00"))}},
       0,
       std::nullopt},
      {"an integer beyond 64 bits is still valid JSON",
       {{"main/sessions/a.jsonl",
         std::string(
             R"({"type":"message","usage":123456789012345678901234567890,"timestamp":"2026-01-29T10:00:00Z","message":{"role":"user"}})"
             "\n") +
             R"({"type":"message","timestamp":"2026-01-29T10:00:02Z","message":{"role":"assistant","n":-99999999999999999999999}})"
             "\n"}},
       1,
       2000},
      {"a file that is not text counts for nothing",
       {{"main/sessions/a.jsonl", line("user", at("10:00:00")) + "\xff\n"},
        {"main/sessions/b.jsonl", line("user", at("10:00:00"))}},
       1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Files left by the case before would be counted again in this one.
    fs::remove_all(base());
    for (const auto& [rel, text] : c.files) file(rel, text);
    auto r = scan_today_sessions(base(), now_);
    EXPECT_EQ(r.user_messages, c.users) << c.name;
    // Compared exactly, not within a tolerance: the samples are whole milliseconds and the wanted
    // means are too.
    EXPECT_EQ(r.mean_response_ms, c.mean) << c.name;
    // The command's scan reads the files in parallel and must come to the same figures.
    auto p = block_on(scan_today_sessions_parallel(base(), now_));
    EXPECT_EQ(p.user_messages, c.users) << c.name << " (parallel)";
    EXPECT_EQ(p.mean_response_ms, c.mean) << c.name << " (parallel)";
  }
}

// Writes 234 question and answer pairs in 60 files. Five of the files, holding 15 pairs, are
// spoiled by a bad byte, so 219 user messages remain for both scans to agree on.
TEST_F(Scan, ParallelScanOfManyFilesMatchesTheOneThreadScanToTheBit) {
  // More files than readers, samples whose sum depends on the order it is taken in, a few
  // files that do not count, and an empty agent folder.
  for (int f = 0; f < 60; ++f) {
    std::string text;
    for (int i = 0; i <= f % 7; ++i) {
      char u[48], a[48];
      std::snprintf(u, sizeof u, "%02d:%02d:00", 1 + f % 20, i);
      // The second lies between 1 and 59 while the question sits at second 0 of the same minute,
      // so each pair gives a positive gap. For f = 9, i = 1 the question is at 10:01:00 and the
      // answer at 10:01:18.199, a sample of 18199 ms.
      std::snprintf(a, sizeof a, "%02d:%02d:%02d", 1 + f % 20, i, 1 + (f * 7 + i * 13) % 59);
      text += line("user", std::string("2026-01-29T") + u + ".000Z");
      // The fraction runs from 100 to 749 and so has three digits each time; a shorter one would
      // be read as padded on the right.
      text += line("assistant", std::string("2026-01-29T") + a + "." + std::to_string(100 + f * 11 % 900) + "Z");
    }
    // Hits files 4, 17, 30, 43 and 56. One byte that is not UTF-8 drops the whole file, the good
    // lines before it included.
    if (f % 13 == 4) text += "\xfe\n";
    file(std::string(f % 3 ? "main" : "helper") + "/sessions/s" + std::to_string(f) + ".jsonl", text);
  }
  fs::create_directories(base() / "agents" / "empty" / "sessions");
  auto one = scan_today_sessions(base(), now_);
  auto many = block_on(scan_today_sessions_parallel(base(), now_));
  // Keeps the comparison from passing on two scans that both found nothing.
  EXPECT_GT(one.user_messages, 100u);
  EXPECT_EQ(many.user_messages, one.user_messages);
  // Two empty means would compare equal, so the test stops here unless there is a real one.
  ASSERT_TRUE(one.mean_response_ms);
  EXPECT_EQ(many.mean_response_ms, one.mean_response_ms);
  // A missing base folder is no error: it counts as no messages.
  EXPECT_EQ(block_on(scan_today_sessions_parallel(home_.path() / "nothing-here", now_)).user_messages, 0u);
}

// Both files hold the same line dated today, so the modification time alone can tell them apart. A
// count of 2 would mean the old file was read.
TEST_F(Scan, FilesOlderThanTodayAreNotOpened) {
  file("main/sessions/old.jsonl", line("user", at("10:00:00")));
  fs::last_write_time(base() / "agents/main/sessions/old.jsonl",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  file("main/sessions/new.jsonl", line("user", at("10:00:00")));
  EXPECT_EQ(scan_today_sessions(base(), now_).user_messages, 1u);
  EXPECT_EQ(scan_today_sessions(home_.path() / "nothing-here", now_).user_messages, 0u);
}

// The long line is a user message of 3 MiB, which counts but gives no sample, since the next user
// line takes its place before an answer comes.
TEST_F(Scan, LongLinesAcrossReadBlocks) {
  // A line far larger than one read block, and many lines around block edges.
  std::string big = Json{{"type", "message"},
                         {"timestamp", at("10:00:00")},
                         {"message", {{"role", "user"}, {"content", std::string(3 << 20, 'c')}}}}
                        .dump() +
                    "\n";
  std::string many;
  // 10000 pairs, each one second apart, so the mean stays at exactly 1000 only if no line is lost
  // or joined to another at a block's edge.
  for (int i = 0; i < 20000; ++i) many += line(i % 2 ? "assistant" : "user", at(i % 2 ? "10:00:02" : "10:00:01"));
  file("main/sessions/a.jsonl", big + many + line("user", at("11:00:00")).substr(0, 60));  // last line cut: not JSON
  auto r = scan_today_sessions(base(), now_);
  // One long line plus 10000 short ones. The cut line at the end, which has no newline either,
  // would make it 10002 if it were taken.
  EXPECT_EQ(r.user_messages, 10001u);
  EXPECT_EQ(r.mean_response_ms, 1000.0);
}

// Files of very different sizes (so the readers, largest first, take them in another order
// than the listing's), samples in most, and a file that is not text.
void lay_out_uneven_files(const std::function<void(const std::string&, const std::string&)>& file,
                          std::size_t pad_bytes) {
  // The padding factor (f * 13) % 7 runs from 0 to 6 sixths of pad_bytes, so file 7 has none and
  // file 1 the full amount in each of its padding lines.
  for (int f = 0; f < 40; ++f) {
    std::string text;
    for (int i = 0; i <= f % 5; ++i) {
      char u[64], a[64];
      std::snprintf(u, sizeof u, "2026-01-29T%02d:%02d:00.000Z", 1 + f % 20, i);
      // For f = 11, i = 1 this is 12:01:32.068, answering a question at 12:01:00: a sample of
      // 32068 ms.
      std::snprintf(a, sizeof a, "2026-01-29T%02d:%02d:%02d.%03dZ", 1 + f % 20, i, 1 + (f * 7 + i * 13) % 59,
                    (f * 97 + i) % 1000);
      text += Json{{"type", "message"}, {"timestamp", u}, {"message", {{"role", "user"}}}}.dump() + "\n";
      // Lines that are no message make the file's size without changing its figures.
      text += Json{{"type", "custom"}, {"data", std::string(pad_bytes * ((f * 13) % 7) / 6, 'p')}}.dump() + "\n";
      // The padding line stands between question and answer, and the pair must survive it.
      text += Json{{"type", "message"}, {"timestamp", a}, {"message", {{"role", "assistant"}}}}.dump() + "\n";
    }
    // Takes file 17 out with its 3 pairs, leaving 117 of the 120 written.
    if (f == 17) text += "\xfe\n";
    file(std::string(f % 3 ? "main" : "helper") + "/sessions/s" + std::to_string(f) + ".jsonl", text);
  }
}

// Swaps the way helpers are started while the files stay the same, so a difference from the
// one-thread figures can only come from how the readers share the work.
TEST_F(Scan, ReadersSharingTheFilesComeToTheOneThreadFiguresHoweverTheyStart) {
  lay_out_uneven_files([&](const std::string& rel, const std::string& text) { file(rel, text); }, 20000);
  // An entry that is named like a session file and cannot be read as one.
  fs::create_directories(base() / "agents" / "helper" / "sessions" / "folder.jsonl");
  const TodayScan one = scan_today_sessions(base(), now_);
  // 117 are expected here; the bound only makes sure that the layout was really read.
  ASSERT_GT(one.user_messages, 80u);
  ASSERT_TRUE(one.mean_response_ms);

  struct Case {
    const char* name;
    // Counts the calling thread too: with 1 the scan must not ask for a helper, and that case's
    // starter fails the test if it does.
    std::size_t readers;
    // Starts one helper; `started` keeps what must be joined or run after the scan.
    std::function<void(std::function<void()>, std::vector<std::function<void()>>& later)> start;
  };
  // Late helpers and those on the pool may run when the scan has already returned, so what a
  // helper touches has to outlive the call. Nothing here waits for the pool's helpers.
  const Case cases[] = {
      // The calling thread alone reads every file; the helpers come after the scan is over
      // and must find nothing to do.
      {"helpers start only after the scan", 4,
       [](std::function<void()> h, std::vector<std::function<void()>>& later) { later.push_back(std::move(h)); }},
      // The helpers read every file before the calling thread reads any.
      {"helpers read everything first", 3, [](std::function<void()> h, std::vector<std::function<void()>>&) { h(); }},
      {"helpers on threads of their own", 8,
       [](std::function<void()> h, std::vector<std::function<void()>>& later) {
         // std::function needs a callable that can be copied and a std::thread cannot be, so the
         // thread is held through a shared pointer.
         auto t = std::make_shared<std::thread>(std::move(h));
         // A thread must be joined before its object goes; destroying it while joinable would end
         // the process.
         later.push_back([t] { t->join(); });
       }},
      {"helpers on the blocking pool", 8,
       [](std::function<void()> h, std::vector<std::function<void()>>&) { asio::post(blocking_pool(), std::move(h)); }},
      {"one reader", 1,
       [](std::function<void()>, std::vector<std::function<void()>>&) { ADD_FAILURE() << "a helper"; }},
  };
  for (const auto& c : cases) {
    std::vector<std::function<void()>> later;
    const TodayScan r = scan_today_sessions_shared(
        base(), now_, [&](std::function<void()> h) { c.start(std::move(h), later); }, c.readers);
    // Runs the held-back helpers or joins the threads before `later` goes. The result is already
    // in `r`, so a late helper cannot mend a wrong figure.
    for (auto& f : later) f();
    EXPECT_EQ(r.user_messages, one.user_messages) << c.name;
    EXPECT_EQ(r.mean_response_ms, one.mean_response_ms) << c.name;
  }
  // With no files to share out, helpers that run inside the call must still come back and leave
  // the count at 0.
  EXPECT_EQ(scan_today_sessions_shared(
                home_.path() / "nothing-here", now_, [](std::function<void()> h) { h(); }, 4)
                .user_messages,
            0u);
}

// Checks the choice of reader count apart from the figures: first that a large layout gets helpers
// and the same result, then the limits on the count for sizes that need no files on disk.
TEST_F(Scan, TheCommandsScanSharesALargeScanAndKeepsASmallOneOnOneThread) {
  // About 4 MB: more than one reader's share on a machine of several cores.
  lay_out_uneven_files([&](const std::string& rel, const std::string& text) { file(rel, text); }, 40000);
  std::uintmax_t bytes = 0;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(base()))
    if (e.is_regular_file()) bytes += e.file_size(), ++files;
  // With one core a single reader is a fair answer. The call may also return 0 when the number is
  // unknown, and the check is left out then too.
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(session_scan_workers(files, bytes), 1u) << bytes;
  }
  const TodayScan one = scan_today_sessions(base(), now_);
  const TodayScan command = block_on(scan_today_sessions_parallel(base(), now_));
  EXPECT_EQ(command.user_messages, one.user_messages);
  EXPECT_EQ(command.mean_response_ms, one.mean_response_ms);

  // A reader that joins costs more than a small scan has to read; never more readers than
  // files, nor than the share of the pool the scan may take.
  struct Case {
    std::size_t files;
    std::uintmax_t bytes;
    std::size_t at_most;
  };
  // One file of 1 GiB still gets one reader, since a file is not split; three such files' worth
  // gets at most three. The last row, 16 GiB, needs the wide type because shifting a 32-bit 1 by
  // 34 is undefined.
  const Case cases[] = {{0, 0, 1},        {1, 1u << 30, 1},
                        {10, 100000, 1},  {10000, 1u << 20, 1},
                        {3, 1u << 30, 3}, {10000, std::uintmax_t{1} << 34, 8}};
  for (const auto& c : cases) {
    const std::size_t n = session_scan_workers(c.files, c.bytes);
    // Even no files at all give 1, the calling thread itself. Only bounds are checked, as the
    // count may differ with the machine's cores.
    EXPECT_GE(n, 1u) << c.files << " files, " << c.bytes << " bytes";
    EXPECT_LE(n, c.at_most) << c.files << " files, " << c.bytes << " bytes";
  }
}

class Probe : public ::testing::Test {
 protected:
  // Serves `ready` from a gateway of its own, probes it once and notes the Host header that
  // arrived. The log is read before the return, because the gateway goes with this scope.
  Result<std::uint64_t> uptime(const Json& ready) {
    FakeGateway gw(Json{{"ready", ready}});
    auto r = block_on(probe_uptime("http://localhost:" + std::to_string(gw.port()) + "/ready", 600ms));
    // Without this a probe that sent nothing would pass on the host left by the one before.
    last_host_.clear();
    for (auto& l : gw.log())
      if (l["kind"] == "http") last_host_ = l["headers"]["host"];
    // The reason for a failure is dropped, since callers only ask whether a number came back.
    if (!r) return fail("null");
    return *r;
  }
  std::string last_host_;
};

// Only a whole number that is not negative counts as an uptime. The HTTP status does not matter: a
// 503 with 42 in its body still gives 42.
TEST_F(Probe, UptimeRules) {
  struct Case {
    const char* name;
    Json ready;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"integer", {{"json", {{"uptimeMs", 1234}, {"ready", true}}}}, 1234},
      {"fraction", {{"json", {{"uptimeMs", 1.5}}}}, std::nullopt},
      {"negative", {{"json", {{"uptimeMs", -3}}}}, std::nullopt},
      {"text", {{"json", {{"uptimeMs", "5"}}}}, std::nullopt},
      {"missing", {{"json", {{"ready", true}}}}, std::nullopt},
      {"not an object", {{"json", Json::array({1})}}, std::nullopt},
      {"503 still counts", {{"status", 503}, {"json", {{"uptimeMs", 42}}}}, 42},
      {"not json", {{"body", "<html>"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = uptime(c.ready);
    EXPECT_EQ(r ? std::optional<std::uint64_t>(*r) : std::nullopt, c.want) << c.name;
    // The Host header carries no port although the URL has one. It is checked for refused bodies
    // as well, which shows that the request did go out.
    EXPECT_EQ(last_host_, "localhost") << c.name;
  }
}

// The gateway would answer after 5 s, far beyond the 600 ms limit, so the limit alone can end the
// probe in time.
TEST_F(Probe, SlowOrAbsentGatewayGivesNullWithinTheLimit) {
  FakeGateway gw(Json{{"ready", {{"delayMs", 5000}}}});
  auto t0 = std::chrono::steady_clock::now();
  auto r = block_on(probe_uptime("http://localhost:" + std::to_string(gw.port()) + "/ready", 600ms));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r);
  // Leaves 900 ms for a loaded machine and is still well short of the gateway's 5 s.
  EXPECT_LT(took, 1500ms);
  // An early failure, such as a refused connection, would come back much sooner than this.
  EXPECT_GE(took, 550ms);
}

// Compares the record as text, so the order of its members and the form of its numbers count as
// well as the values.
TEST(GatewayStats, RecordInDeclaredOrder) {
  TempHome home;
  FakeGateway gw(Json{{"ready", {{"json", {{"uptimeMs", 77}}}}}});
  // Today by the real clock, since the command reads it.
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // The scan's day is a UTC day, so the date must not come from local time.
  gmtime_r(&now, &t);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &t);
  auto dir = home.path() / ".openclaw/agents/main/sessions";
  fs::create_directories(dir);
  // The stream is a temporary, closed at the end of the statement, so both lines are on disk
  // before the scan reads them. The gap from 00:00:01 to 00:00:03.5 is the 2500.0 wanted below.
  std::ofstream(dir / "s.jsonl") << Json{{"type", "message"},
                                         {"timestamp", std::string(day) + "T00:00:01Z"},
                                         {"message", {{"role", "user"}}}}
                                        .dump()
                                 << "\n"
                                 << Json{{"type", "message"},
                                         {"timestamp", std::string(day) + "T00:00:03.5Z"},
                                         {"message", {{"role", "assistant"}}}}
                                        .dump()
                                 << "\n";
  auto s = block_on(
      gateway_stats_from("http://localhost:" + std::to_string(gw.port()) + "/ready", 600ms, home.path() / ".openclaw"));
  EXPECT_EQ(OrderedJson(s).dump(), R"({"uptime_ms":77,"today_requests":1,"avg_response_ms":2500.0})");
  // From here on nothing answers on that port. The record must still come back with its three
  // members: null for what is unknown and 0 for the count.
  gw.stop();
  auto none = block_on(
      gateway_stats_from("http://localhost:" + std::to_string(gw.port()) + "/ready", 600ms, home.path() / "missing"));
  EXPECT_EQ(OrderedJson(none).dump(), R"({"uptime_ms":null,"today_requests":0,"avg_response_ms":null})");
}

}  // namespace
}  // namespace tolva
