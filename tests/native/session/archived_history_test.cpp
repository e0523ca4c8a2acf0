// Rebuilding the desktop chat's history from session-file fixtures in a private HOME.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>

#include "core/async.hpp"
#include "session/archived_history.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

class Archive : public ::testing::Test {
 protected:
  fs::path dir() { return home_.path() / ".openclaw" / "agents" / "main" / "sessions"; }
  // Writes a file whose modification time is `age_s` seconds in the past.
  void file(const std::string& name, const std::string& text, int age_s = 100) {
    fs::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << text;
    fs::last_write_time(dir() / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
  static std::string msg(const std::string& role, const Json& content, std::optional<std::int64_t> ts,
                         Json extra = Json::object()) {
    Json m = {{"role", role}, {"content", content}};
    if (ts) m["timestamp"] = *ts;
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    return Json{{"type", "message"}, {"id", "x"}, {"message", m}}.dump() + "\n";
  }
  static std::string text_of(const Json& m) { return m["content"].is_string() ? m["content"].get<std::string>() : ""; }
  std::vector<std::string> texts(std::optional<std::uint32_t> limit = std::nullopt) {
    auto r = archived_history_in(home_.path(), limit);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    std::vector<std::string> out;
    if (r)
      for (auto& m : (*r)["messages"]) out.push_back(text_of(m));
    return out;
  }
  void index(const Json& entry) {
    file("sessions.json", Json{{"agent:main:desktop-chat", entry}, {"agent:main:main", {{"sessionId", "zzz"}}}}.dump());
  }

  TempHome home_;
};

TEST_F(Archive, NoFolderNoMessages) {
  auto r = archived_history_in(home_.path(), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), R"({"messages":[]})");
}

TEST_F(Archive, WithoutHomeTheCommandFails) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  ::unsetenv("HOME");
  auto r = block_on(load_archived_history(std::nullopt));
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot find HOME");
}

TEST_F(Archive, TakesTheDesktopChatsFilesOnly) {
  index({{"sessionId", "abc"}, {"sessionFile", "/somewhere/else/def.jsonl"}});
  file("abc.jsonl",
       msg("user", "live", 1) + "not json\n" + msg("toolResult", "tool", 2) + msg("assistant", "live-a", 3));
  file("abc.jsonl.bak", msg("user", "named-after", 4));
  file("def.jsonl", msg("user", "by-file-name", 5));
  const std::string ours = msg("user", Json::array({{{"type", "text"}, {"text", "from openclaw-control-ui"}}}), 6);
  file("r1.reset.2026-01-01.jsonl", "{}\n\n" + ours + msg("assistant", "r1-a", 7));
  std::string late;
  for (int i = 0; i < 10; ++i) late += "{}\n";
  file("r2.reset.jsonl", late + msg("user", "Tolva Desktop", 8));  // the 11th line: too late
  file("r3.reset.jsonl", msg("assistant", "Tolva Desktop", 9));    // not a user turn
  file("r4.reset.jsonl",
       Json{{"type", "message"}, {"message", {{"role", "user"}, {"text", "Tolva Desktop"}}}}.dump() + "\n");
  file("r5.reset.jsonl", msg("user", "Tolva Desktop says hi", 10));
  file("other.jsonl", msg("user", "someone else", 11));
  file("bad.reset.jsonl", msg("user", "Tolva Desktop", 12) + "\xff\xfe\n");  // not text

  EXPECT_EQ(texts(), (std::vector<std::string>{"live", "live-a", "named-after", "by-file-name", "", "r1-a",
                                               "Tolva Desktop says hi"}));
  auto r = archived_history_in(home_.path(), std::nullopt);
  EXPECT_EQ((*r)["archived"], true);
  EXPECT_EQ((*r)["messages"][4]["content"][0]["text"], "from openclaw-control-ui");
}

TEST_F(Archive, WithoutIndexOnlyMatchingArchives) {
  file("abc.jsonl", msg("user", "live", 1));
  file("a.reset.jsonl", msg("user", "Tolva Desktop", 2));
  EXPECT_EQ(texts(), (std::vector<std::string>{"Tolva Desktop"}));
}

TEST_F(Archive, EmptySessionIdMatchesNothing) {
  // An empty id is a prefix of every name: it must not hand out other conversations.
  index({{"sessionId", ""}, {"sessionFile", "/x/.jsonl"}});
  file("one.jsonl", msg("user", "1", 1));
  file("two.txt", msg("assistant", "2", 2));
  EXPECT_TRUE(texts().empty());
}

TEST_F(Archive, SpecialFilesAreSkippedWithoutBlocking) {
  index({{"sessionId", "abc"}});
  fs::create_directories(dir());
  ASSERT_EQ(mkfifo((dir() / "abc-fifo.jsonl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir() / "abc-zero.jsonl");
  file("abc.jsonl", msg("user", "kept", 1));
  EXPECT_EQ(texts(), (std::vector<std::string>{"kept"}));
}

// The peak resident memory of a child that runs `fn`, less what it started with.
long peak_growth_kib(const std::function<void()>& fn) {
  auto rss_kib = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0L;
  };
  const long start = rss_kib();
  pid_t pid = fork();
  if (pid == 0) {
    fn();
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return usage.ru_maxrss - start;
}

TEST_F(Archive, MemoryFollowsTheLimitNotTheFile) {
  index({{"sessionId", "big"}});
  // About 300 000 messages, 40 MB: held whole as trees they would take several hundred MB.
  std::string text;
  text.reserve(45u << 20);
  for (int i = 0; i < 300000; ++i)
    text += msg(i % 2 ? "assistant" : "user", "message number " + std::to_string(i) + std::string(60, '.'), i);
  file("big.jsonl", text);
  text = std::string();
  std::vector<std::string> got;
  long growth = peak_growth_kib([&] {
    auto r = archived_history_in(home_.path(), 5);
    if (!r || (*r)["messages"].size() != 5 || text_of((*r)["messages"][4]).rfind("message number 299999", 0) != 0)
      _exit(3);
  });
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed blocks in its quarantine, so there the peak measures it, not the reader.
  EXPECT_LT(growth, 32 * 1024) << "KiB";
#else
  (void)growth;
#endif
  // The same five come back in the parent, oldest first.
  got = texts(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].substr(0, 21), "message number 299995");
  EXPECT_EQ(got[4].substr(0, 21), "message number 299999");
}

TEST_F(Archive, TenNewestFilesAndStopAtTheLimit) {
  index({{"sessionId", "s"}});
  // Twelve files, s00 the newest; each holds one message stamped with its number.
  for (int i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "s%02d.jsonl", i);
    file(name, msg("user", "f" + std::to_string(i), 1000 + i), 10 + i * 10);
  }
  auto all = texts();
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(std::find(all.begin(), all.end(), "f10"), all.end());
  EXPECT_EQ(std::find(all.begin(), all.end(), "f11"), all.end());
  EXPECT_EQ(all.front(), "f0");  // ascending timestamps

  // Eight messages in the newest file and a limit of five: only that file is read, and
  // the five latest by timestamp come back oldest first.
  std::string eight;
  for (int ts : {50, 10, 80, 20, 70, 30, 60, 40}) eight += msg("assistant", "n" + std::to_string(ts), ts);
  file("s-newest.jsonl", eight, 1);
  EXPECT_EQ(texts(5), (std::vector<std::string>{"n40", "n50", "n60", "n70", "n80"}));
  EXPECT_EQ(texts(0), std::vector<std::string>{});
  auto zero = archived_history_in(home_.path(), 0u);
  EXPECT_EQ(zero->dump(), R"({"archived":true,"messages":[]})");
}

TEST_F(Archive, UntimedMessagesFirstInCollectedOrder) {
  index({{"sessionId", "s"}});
  file("s-new.jsonl", msg("user", "new-timed", 5) + msg("user", "new-untimed", std::nullopt), 10);
  file("s-old.jsonl",
       msg("user", "old-untimed", std::nullopt) + msg("user", "old-negative", -4) + msg("user", "old-timed", 3) +
           Json{{"type", "message"}, {"message", {{"role", "user"}, {"content", "old-text-ts"}, {"timestamp", "7"}}}}
               .dump() +
           "\n",
       20);
  EXPECT_EQ(texts(), (std::vector<std::string>{"new-untimed", "old-untimed", "old-negative", "old-text-ts", "old-timed",
                                               "new-timed"}));
}

// A session file the gateway repaired (its last line was torn) keeps the old bytes beside it
// as <id>.jsonl.bak-<pid>-<ms>: the same turns, stored twice, are shown once. Turns that only
// look alike (another time, another role) and a repeat inside one file are all kept.
TEST_F(Archive, ACopyInTheRepairBackupAppearsOnce) {
  index({{"sessionId", "abc"}});
  const std::string head = R"({"type":"session","version":3,"id":"abc"})"
                           "\n" +
                           msg("user", "hello", 1) +
                           msg("assistant", Json::array({{{"type", "text"}, {"text", "hi"}}}), 2);
  file("abc.jsonl", head + msg("user", "again", 3) + msg("user", "again", 3) + msg("assistant", "fine", 4), 10);
  file("abc.jsonl.bak-4242-1700000000000",
       head + msg("assistant", "hello", 1) + msg("user", "hello", 5) + R"({"type":"message","message":{"ro)", 20);
  file("abc.reset.2026-01-01.jsonl", msg("user", "Tolva Desktop", 0) + msg("user", "again", 3), 30);
  auto r = archived_history_in(home_.path(), std::nullopt);
  ASSERT_TRUE(r);
  std::vector<std::string> seen;
  for (auto& m : (*r)["messages"])
    seen.push_back(m["role"].get<std::string>() + ":" + (m["content"].is_string() ? text_of(m) : m["content"].dump()));
  EXPECT_EQ(seen, (std::vector<std::string>{"user:Tolva Desktop", "user:hello", "assistant:hello",
                                            R"(assistant:[{"text":"hi","type":"text"}])", "user:again", "user:again",
                                            "assistant:fine", "user:hello"}));
  // A limit keeps the newest distinct turns (texts() shows "" for the one without text).
  EXPECT_EQ(texts(6), (std::vector<std::string>{"hello", "", "again", "again", "fine", "hello"}));
}

// The gateway writes half of an emoji as the escape "\ud83d" alone; such a turn is kept.
TEST_F(Archive, ATurnHoldingASurrogateHalfIsKept) {
  index({{"sessionId", "s"}});
  file("s.jsonl", R"({"type":"message","message":{"role":"user","content":"cut \ud83d","timestamp":1}})"
                  "\n" +
                      msg("assistant", "ok", 2));
  EXPECT_EQ(texts(), (std::vector<std::string>{"cut \xEF\xBF\xBD", "ok"}));
}

TEST_F(Archive, MessagesPassThroughWhole) {
  index({{"sessionId", "s"}});
  file("s.jsonl", msg("assistant", Json::array({{{"type", "text"}, {"text", "hi"}}}), 9,
                      {{"usage", {{"input", 3}}}, {"stopReason", "stop"}, {"ratio", 0.5}}));
  auto r = archived_history_in(home_.path(), std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_EQ(
      (*r)["messages"][0].dump(),
      R"({"content":[{"text":"hi","type":"text"}],"ratio":0.5,"role":"assistant","stopReason":"stop","timestamp":9,"usage":{"input":3}})");
}

}  // namespace
}  // namespace tolva
