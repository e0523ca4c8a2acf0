#include "core/log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/secrets.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

std::string slurp(const fs::path& p) {
  auto r = read_file(p);
  return r.ok() ? r.value() : "<" + r.error() + ">";
}

TEST(RotatingLogFile, PrivateNeverBlocksAndCarriesNoKnownSecret) {
  TempHome home;
  const auto log = home.path() / "state" / "Tolva" / "tolva-ws.log";
  const mode_t old = ::umask(0);
  remember_secret("s3cr3t-token-abcdef");
  remember_secret("short");  // too short to tell from ordinary words: not redacted
  RotatingLogFile(log).append_line(R"(error: invalid token s3cr3t-token-abcdef {"s3cr3t-token-abcdef":1} short)");
  ::umask(old);
  EXPECT_EQ(slurp(log), "error: invalid token [redacted] {\"[redacted]\":1} short\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A FIFO in the log's place: the line is dropped at once instead of waiting for a reader.
  const auto fifo = home.path() / "state" / "Tolva" / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  RotatingLogFile(fifo).append_line("x");
  EXPECT_EQ(slurp(fifo), "<not a regular file>");
}

TEST(RotatingLogFile, RotatesOnlyOnceTheSizeReachesTheLimit) {
  TempHome home;
  const auto log = home.path() / "Logs" / "tolva-gateway.log";
  RotatingLogFile file(log, 10);

  // One byte under the limit: the line is appended to the same file.
  ASSERT_TRUE(create_dirs(log.parent_path()).ok());
  ASSERT_TRUE(write_file_atomic(log, "123456789").ok());
  file.append_line("a");
  EXPECT_EQ(slurp(log), "123456789a\n");
  EXPECT_FALSE(path_exists(fs::path(log.string() + ".1")));

  // Now over the limit: the next line starts a fresh file.
  file.append_line("b");
  EXPECT_EQ(slurp(log), "b\n");
  EXPECT_EQ(slurp(log.string() + ".1"), "123456789a\n");
  EXPECT_FALSE(path_exists(fs::path(log.string() + ".2")));

  // Exactly at the limit, with both generations present: .2 is dropped, .1 moves up.
  ASSERT_TRUE(write_file_atomic(log, "0123456789").ok());
  ASSERT_TRUE(write_file_atomic(log.string() + ".2", "oldest").ok());
  file.append_line("c");
  EXPECT_EQ(slurp(log), "c\n");
  EXPECT_EQ(slurp(log.string() + ".1"), "0123456789");
  EXPECT_EQ(slurp(log.string() + ".2"), "123456789a\n");
}

TEST(RotatingLogFile, LinesWrittenTogetherRotateWhereOneAtATimeWould) {
  // The same lines, one call each and in one call: the same three generations.
  auto write = [](const fs::path& log, bool together) {
    RotatingLogFile file(log, 8);
    const std::vector<std::string> lines = {"aaaa", "bbbb", "cc", "dddddd", "e", "f"};
    if (together) {
      file.append_lines(lines);
    } else {
      for (const auto& l : lines) file.append_line(l);
    }
    return std::vector<std::string>{slurp(log), slurp(log.string() + ".1"), slurp(log.string() + ".2")};
  };
  TempHome home;
  const auto apart = write(home.path() / "a" / "x.log", false);
  EXPECT_EQ(apart, (std::vector<std::string>{"e\nf\n", "cc\ndddddd\n", "aaaa\nbbbb\n"}));
  EXPECT_EQ(write(home.path() / "b" / "x.log", true), apart);
}

TEST(RotatingLogFile, CreatesItsFolderAndRecreatesARemovedFile) {
  TempHome home;
  const auto log = home.path() / "Library" / "Logs" / "Tolva" / "tolva-ws.log";
  RotatingLogFile file(log);
  file.append_line("12:00:00 [ws] one");
  EXPECT_EQ(slurp(log), "12:00:00 [ws] one\n");
  fs::remove(log);
  file.append_line("12:00:01 [ws] two");
  EXPECT_EQ(slurp(log), "12:00:01 [ws] two\n");
}

TEST(RotatingLogFile, FailuresAreSilent) {
  TempHome home;
  // The log path is a folder and its parent a file: nothing can be written, nothing throws.
  ASSERT_TRUE(create_dirs(home.path() / "dir.log").ok());
  RotatingLogFile(home.path() / "dir.log", 1).append_line("x");
  ASSERT_TRUE(write_file_atomic(home.path() / "plain", "").ok());
  RotatingLogFile(home.path() / "plain" / "x.log").append_line("x");
  EXPECT_TRUE(fs::is_directory(home.path() / "dir.log"));
  EXPECT_EQ(slurp(home.path() / "plain"), "");
}

TEST(RotatingLogFile, ConcurrentLinesStayWhole) {
  TempHome home;
  const auto log = home.path() / "c.log";
  RotatingLogFile file(log, 1 << 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) file.append_line("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(slurp(log));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_TRUE(line.starts_with("thread ") && line.find(" line ") != std::string::npos) << line;
  }
  EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace tolva
