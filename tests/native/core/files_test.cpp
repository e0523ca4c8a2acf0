/*
 * Runs the file helpers against the real file system in a TempHome and checks what is on disk
 * after a write succeeds, fails or is killed, along with the exact error texts. Conditions that
 * belong to a whole process, such as the user id or a file size limit, are set in a forked child,
 * so the test process keeps its own; the child's result comes back through a pipe. The umask is
 * process-wide too, and UmaskGuard puts it back.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "temp_home.hpp"

namespace tolva {
namespace {

// The mask keeps the permission, set-id and sticky bits and drops the file type. stat follows
// links, so a link gives its target's mode. If stat fails, the zeroed struct makes the result 0
// and the failure is already recorded.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Counts entries of every kind directly in `dir`. A temporary file left beside the target would
// turn the expected 1 into 2.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Runs `body` in a child process and hands back the text it reports. With `unprivileged`
// and a root test run, the child first becomes "nobody", so that permission bits apply.
template <class F>
std::string in_child(F body, bool unprivileged) {
  // The pipe has to exist before the fork so that both processes hold its ends.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user id has been given up, the process may no longer change
    // its group. A failure ends the child with status 3, which the parent's status check reports.
    if (unprivileged && ::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    // Whatever `body` changes, such as signal handling or limits, ends with the child. _exit then
    // skips destructors and exit handlers, which would otherwise act a second time on things the
    // parent still uses.
    std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads to end of file, which comes only because the parent has closed its own write end.
  // Reading before waitpid matters too: a child with more text than the pipe holds would block in
  // write while the parent waited for it to end.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or exited with 3 fails here, so its empty text is not mistaken for a
  // result.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return out;
}

// Sets the process umask for one scope. Guards may nest, since they are destroyed in reverse order
// and each puts back the mask it found: 0, then 0077, then the one the test began with.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(WriteFileAtomic, WritesReplacesAndLeavesNoTemporaryFile) {
  TempHome home;
  const auto p = home.path() / "doc.json";
  ASSERT_TRUE(write_file_atomic(p, "first").ok());
  EXPECT_EQ(read_file(p).value(), "first");
  // The length is given because a plain literal would end at the NUL: 3 bytes instead of 7.
  ASSERT_TRUE(write_file_atomic(p, std::string("sec\0ond", 7)).ok());
  EXPECT_EQ(read_file(p).value(), std::string("sec\0ond", 7));
  // Empty content is a write like the others: the file stays, with nothing in it.
  ASSERT_TRUE(write_file_atomic(p, "").ok());
  EXPECT_EQ(read_file(p).value(), "");
  EXPECT_EQ(entries_in(home.path()), 1u);
}

TEST(WriteFileAtomic, KeepsExistingModeAndGivesNewFilesExactlyTheirMode) {
  TempHome home;
  UmaskGuard umask(0077);
  const auto existing = home.path() / "kept";
  ASSERT_TRUE(write_file_atomic(existing, "a").ok());
  ASSERT_EQ(::chmod(existing.c_str(), 0640), 0);
  // The mode argument counts only for a file that is being created: 0600 is asked for here, but
  // the 0640 already on the file stays.
  ASSERT_TRUE(write_file_atomic(existing, "b", kSecretFileMode).ok());
  EXPECT_EQ(mode_of(existing), 0640u);

  ASSERT_TRUE(write_file_atomic(home.path() / "plain", "x").ok());
  EXPECT_EQ(mode_of(home.path() / "plain"), 0644u);  // despite the umask of 077

  // With nothing masked, a new file shows exactly the mode it was given, so the 0600 below cannot
  // be owed to the umask.
  UmaskGuard open_umask(0);
  ASSERT_TRUE(write_file_atomic(home.path() / "secret", "x", kSecretFileMode).ok());
  EXPECT_EQ(mode_of(home.path() / "secret"), 0600u);
}

TEST(WriteFileAtomic, WritesThroughALinkAndKeepsTheLink) {
  TempHome home;
  const auto real = home.path() / "real.json";
  const auto link = home.path() / "link.json";
  ASSERT_TRUE(write_file_atomic(real, "old").ok());
  // The target is relative and is resolved from the link's own folder, not from the working
  // directory.
  fs::create_symlink("real.json", link);
  ASSERT_TRUE(write_file_atomic(link, "new").ok());
  // Renaming a new file over the link's path would turn the link into a plain file and leave
  // real.json at "old"; these two checks rule that out.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real).value(), "new");
}

TEST(WriteFileAtomic, FailureLeavesTheOldFileAndNoTemporaryFile) {
  TempHome home;
  const auto dir = home.path() / "ro";
  ASSERT_TRUE(create_dirs(dir).ok());
  const auto p = dir / "doc.json";
  ASSERT_TRUE(write_file_atomic(p, "old content").ok());

  // A folder the writer may not change; a root test run writes as "nobody" (see in_child).
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(home.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  // Without write permission on the folder no new entry can be made in it, so the write cannot set
  // up a replacement for doc.json.
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  std::string err = in_child(
      [&] {
        auto r = write_file_atomic(p, "new content");
        return r.ok() ? std::string("ok") : r.error();
      },
      true);
  EXPECT_EQ(err, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(p).value(), "old content");
  EXPECT_EQ(entries_in(dir), 1u);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);

  // A write that breaks off half-way (file size limit): the temporary file goes away.
  err = in_child(
      [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
        // child. Of the 100000 bytes 4096 fit, so the failure comes after data has been written.
        struct rlimit lim {
          4096, 4096
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = write_file_atomic(p, std::string(100000, 'x'));
        return r.ok() ? std::string("ok") : r.error();
      },
      false);
  EXPECT_EQ(err, "File too large (os error 27)");
  EXPECT_EQ(read_file(p).value(), "old content");
  EXPECT_EQ(entries_in(dir), 1u);

  // Missing parent folders are an error; the write does not create them.
  auto missing = write_file_atomic(home.path() / "no" / "such" / "f", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// Version k: a header naming k, a body that depends on k, and a trailer; a reader can tell
// a complete version from a torn or mixed one.
std::string make_version(unsigned k) {
  // The letter repeats after 26 versions (1 and 27 are both 'b'), so the number in header and
  // trailer is needed to tell them apart. The body of 1 MiB gives a kill time to land in the
  // middle of a write.
  std::string s = "version " + std::to_string(k) + "\n";
  s.append(1 << 20, static_cast<char>('a' + k % 26));
  s += "end " + std::to_string(k) + "\n";
  return s;
}

TEST(WriteFileAtomic, KilledWriterNeverLeavesATornFile) {
  TempHome home;
  const auto p = home.path() / "big.json";
  ASSERT_TRUE(write_file_atomic(p, make_version(0)).ok());
  // A fixed seed gives the same series of delays in each run.
  std::mt19937 rng(12345);
  unsigned seen_newer = 0;
  // A loaded machine may let no child finish a write in the short rounds: keep going, with
  // longer rounds, until one has.
  for (int round = 0; round < 25 || (seen_newer == 0 && round < 60); ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The loop has no end, so the child never returns into the test. It starts at 1, which
      // leaves version 0 to mean that no child has replaced the file yet.
      for (unsigned k = 1;; ++k) (void)write_file_atomic(p, make_version(k));
    }
    // 2 to 32 ms in the first 25 rounds, 202 to 232 ms after that.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000 + (round >= 25 ? 200000 : 0)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto content = read_file(p);
    ASSERT_TRUE(content.ok()) << content.error();
    const std::string& c = content.value();
    ASSERT_TRUE(c.starts_with("version ")) << "round " << round;
    // Skips the 8 characters of "version "; stoul stops at the line feed.
    unsigned k = static_cast<unsigned>(std::stoul(c.substr(8)));
    ASSERT_EQ(c, make_version(k)) << "round " << round << ": torn version " << k;
    // The file carries over between rounds, so this counts rounds that found a replaced file, not
    // rounds whose own child finished a write.
    if (k > 0) ++seen_newer;
  }
  // The children got far enough to replace the file at least sometimes.
  EXPECT_GT(seen_newer, 0u);
}

TEST(Files, ReadsAndTheirErrors) {
  TempHome home;
  const auto p = home.path() / "t.txt";
  EXPECT_EQ(read_file(p).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_text_file(p).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(home.path()).error(), "Is a directory (os error 21)");

  ASSERT_TRUE(write_file_atomic(p, "h\xC3\xA9").ok());
  EXPECT_EQ(read_text_file(p).value(), "h\xC3\xA9");
  // C3 opens a two-byte character whose second byte is missing. read_file hands the bytes over as
  // they are; read_text_file refuses them.
  ASSERT_TRUE(write_file_atomic(p, "h\xC3").ok());
  EXPECT_EQ(read_file(p).value(), "h\xC3");
  EXPECT_EQ(read_text_file(p).error(), "stream did not contain valid UTF-8");
}

TEST(Files, CreateDirsExistsAndPathText) {
  TempHome home;
  // A set umask makes the modes below independent of the caller's: 0777 without 022 is 0755.
  UmaskGuard umask(022);
  const auto deep = home.path() / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(mode_of(deep), 0755u);
  EXPECT_EQ(mode_of(home.path() / "a"), 0755u);
  // A folder that is already there counts as success, also when its path ends in a slash.
  EXPECT_TRUE(create_dirs(deep).ok());
  EXPECT_TRUE(create_dirs(home.path() / "a" / "b/").ok());

  ASSERT_TRUE(write_file_atomic(home.path() / "file", "x").ok());
  // The error depends on where the file is in the way: as the last part of the path it "exists",
  // further up it is "not a directory".
  EXPECT_EQ(create_dirs(home.path() / "file").error(), "File exists (os error 17)");
  EXPECT_EQ(create_dirs(home.path() / "file" / "sub").error(), "Not a directory (os error 20)");

  fs::create_symlink("file", home.path() / "good");
  fs::create_symlink("missing", home.path() / "dangling");
  EXPECT_TRUE(path_exists(home.path() / "file"));
  EXPECT_TRUE(path_exists(home.path() / "good"));
  // The link itself is there, but the answer is about what it points to.
  EXPECT_FALSE(path_exists(home.path() / "dangling"));
  EXPECT_FALSE(path_exists(home.path() / "missing"));

  // FF cannot occur in UTF-8 and comes out as the replacement character, EF BF BD; the valid
  // two-byte character before it is untouched.
  EXPECT_EQ(path_text(fs::path("/home/u\xC3\xA9/x\xFF"
                               "y")),
            "/home/u\xC3\xA9/x\xEF\xBF\xBDy");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace tolva
