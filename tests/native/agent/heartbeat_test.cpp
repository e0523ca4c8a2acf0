// Heartbeat lines picked out of log folders laid out for the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/heartbeat.hpp"
#include "test_files.hpp"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

// Checks how one JSON log line becomes a heartbeat entry, and how entries are then gathered,
// newest first, from a folder of log files. hb builds a line whose "0" field is itself JSON text
// naming the heartbeat subsystem, with the message under "2". Tests write such lines into the
// fixture's folder with put, list the folder, and compare messages through labels, which needs a
// result that holds a value.
std::string hb(const std::string& msg, const std::string& time = "t") {
  Json j{{"0", "{\"subsystem\":\"gateway/heartbeat\"}"}, {"2", msg}, {"time", time}};
  return j.dump();
}

std::vector<std::string> labels(const Result<std::vector<HeartbeatLogEntry>>& r) {
  std::vector<std::string> out;
  // The cut is the prefix's length in bytes, not characters, because substr counts bytes.
  for (auto& e : *r) out.push_back(e.label.substr(std::string("心跳 · ").size()));
  return out;
}

class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder sits one level below the private directory, so a test can place a link beside
    // it and TearDown removes both through the parent.
    dir_ = make_private_dir("tolva-hb") / "openclaw";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  void put(const std::string& name, const std::string& text) { write_bytes(dir_ / name, text); }
  fs::path dir_;
};

TEST_F(Heartbeat, EntryOfOneLine) {
  // The message lacks the subsystem name, so the "0" field alone marks this line as a heartbeat.
  auto e = heartbeat_entry("  " + hb("heartbeat ok") + " \r");
  ASSERT_TRUE(e);
  OrderedJson j = *e;
  EXPECT_EQ(j.dump(), R"({"time":"t","label":"心跳 · heartbeat ok","ok":true})");
  EXPECT_FALSE(heartbeat_entry(hb("")));
  // The marker is present here, but "2" must be a string to serve as the message.
  EXPECT_FALSE(heartbeat_entry(R"({"2":5,"x":"gateway/heartbeat"})"));
  EXPECT_FALSE(heartbeat_entry(R"({"2":"m"})"));
  // The marker text alone is not enough: the whole line must parse, and as an object, so text
  // before or after it or an array gives no entry.
  EXPECT_FALSE(heartbeat_entry(R"(x {"2":"gateway/heartbeat"})"));
  EXPECT_FALSE(heartbeat_entry(R"({"2":"gateway/heartbeat"} trailing)"));
  EXPECT_FALSE(heartbeat_entry(R"(["gateway/heartbeat"])"));
  // Without a "time" string the date in _meta is used; if neither is a string, the time is empty
  // and the entry is kept.
  EXPECT_EQ(heartbeat_entry(R"({"2":"gateway/heartbeat","_meta":{"date":"d1"}})")->time, "d1");
  EXPECT_EQ(heartbeat_entry(R"({"2":"gateway/heartbeat","time":3,"_meta":{"date":7}})")->time, "");
  // The failure words match in lower case only, so "run failed" is not ok while "FAILED" still is.
  for (const char* bad : {"run failed", "an error", "timeout hit"}) EXPECT_FALSE(heartbeat_entry(hb(bad))->ok) << bad;
  for (const char* fine : {"FAILED", "ERROR", "Timeout"}) EXPECT_TRUE(heartbeat_entry(hb(fine))->ok) << fine;
}

TEST_F(Heartbeat, FilesNewestFirstAndTheLimit) {
  put("openclaw-2025-06-01.log", hb("old1") + "\n" + hb("old2") + "\n");
  std::string newest;
  for (int i = 1; i <= 7; ++i) newest += hb("new" + std::to_string(i)) + "\n" + R"({"2":"noise"})" + "\n";
  put("openclaw-2025-06-02.log", newest);
  // These three names miss the pattern by the dash, the case of the ending, or a suffix, so their
  // lines stay out even when the limit is 9.
  put("openclaw2025-06-03.log", hb("no dash") + "\n");
  put("openclaw-2025-06-04.LOG", hb("capitals") + "\n");
  put("openclaw-2025-06-05.log.1", hb("rotated") + "\n");
  EXPECT_EQ(labels(list_heartbeat_logs_in(dir_, 5)),
            (std::vector<std::string>{"new7", "new6", "new5", "new4", "new3"}));
  EXPECT_EQ(labels(list_heartbeat_logs_in(dir_, 9)),
            (std::vector<std::string>{"new7", "new6", "new5", "new4", "new3", "new2", "new1", "old2", "old1"}));
  // A limit of zero still yields one entry.
  EXPECT_EQ(labels(list_heartbeat_logs_in(dir_, 0)), (std::vector<std::string>{"new7"}));
  // A file with one byte that is not UTF-8 gives nothing; the next file is read.
  put("openclaw-2025-06-02.log", newest + "\xff\n");
  EXPECT_EQ(labels(list_heartbeat_logs_in(dir_, 3)), (std::vector<std::string>{"old2", "old1"}));
}

TEST_F(Heartbeat, OnlyTheTailOfALargeFileIsRead) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += hb("n" + std::to_string(i)) + "\n";
  put("openclaw-1.log", text);
  // A tail that starts inside a line drops that partial line.
  const std::size_t line = hb("n99").size() + 1;
  // The window holds two whole lines and five bytes of the n97 line, so only n99 and n98 remain.
  auto r = list_heartbeat_logs_in(dir_, 100, line * 2 + 5);
  EXPECT_EQ(labels(r), (std::vector<std::string>{"n99", "n98"}));
}

TEST_F(Heartbeat, TheFolderMustBeOurOwnRealFolder) {
  // A missing folder is an empty success, not an error.
  EXPECT_TRUE(list_heartbeat_logs_in(dir_ / "missing", 5)->empty());
  put("openclaw-1.log", hb("x") + "\n");
  // A link in place of the folder, and entries that are not regular files, are not read.
  fs::create_symlink(dir_, dir_.parent_path() / "link");
  EXPECT_TRUE(list_heartbeat_logs_in(dir_.parent_path() / "link", 5)->empty());
  fs::create_directory(dir_ / "openclaw-9.log");
  ::mkfifo((dir_ / "openclaw-8.log").c_str(), 0600);
  // The link leads to a readable log, so following it would give "x" twice.
  fs::create_symlink(dir_ / "openclaw-1.log", dir_ / "openclaw-7.log");
  EXPECT_EQ(labels(list_heartbeat_logs_in(dir_, 5)), (std::vector<std::string>{"x"}));
  // Giving a folder to another user needs root, so the ownership rule is only checked then.
  if (::geteuid() == 0) {
    ::chown(dir_.c_str(), 65534, 65534);
    EXPECT_TRUE(list_heartbeat_logs_in(dir_, 5)->empty());
    ::chown(dir_.c_str(), 0, 0);
  }
  // A file where the folder should be cannot be listed.
  put("plain", "x");
  auto r = list_heartbeat_logs_in(dir_ / "plain", 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to read " + (dir_ / "plain").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace tolva::test
