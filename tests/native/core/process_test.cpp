#include "core/process.hpp"
#include "core/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "temp_home.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// /proc/<pid>/stat, or nothing when the process is gone (it can vanish between the open and the read).
std::optional<std::string> read_stat(const fs::path& file) {
  auto text = read_file(file);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// Pids of our children that are zombies right now.
std::vector<int> zombie_children() {
  std::vector<int> out;
  const int self = ::getpid();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_stat(e.path() / "stat");
    if (!stat) continue;
    auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && state == 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  char state;
  int ppid, pgrp, session;
};
std::optional<ProcStat> proc_stat(int pid) {
  auto stat = read_stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  ProcStat s{};
  rest >> s.state >> s.ppid >> s.pgrp >> s.session;
  return s;
}

template <class F>
bool eventually(F pred, std::chrono::milliseconds within = 5s) {
  auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::string& text, fs::perms mode) {
  std::ofstream(p) << text;
  fs::permissions(p, mode);
}

ProcessOptions command(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  return o;
}

ProcessOptions shell(const std::string& script) { return command({"sh", "-c", script}); }

class ProcessTest : public ::testing::Test {
 protected:
  // Every path, background reaping included, must leave no zombie behind.
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return zombie_children().empty(); }, 3s))
        << "zombie children: " << zombie_children().size();
  }
  TempHome home_;
};

enum class Mode { Async, Sync };

// The asynchronous and the blocking wait are two implementations of one contract.
class ProcessRun : public ProcessTest, public ::testing::WithParamInterface<Mode> {
 protected:
  Result<ProcessResult> run(ProcessOptions o) {
    if (GetParam() == Mode::Sync) return run_process_sync(std::move(o));
    return block_on(run_process(std::move(o)));
  }
  ProcessResult run_ok(ProcessOptions o) {
    auto r = run(std::move(o));
    if (!r.ok()) {
      ADD_FAILURE() << "start failed: " << r.error();
      return {};
    }
    return std::move(r).value();
  }
};

TEST_P(ProcessRun, CapturesStreamsAndExitStatus) {
  struct Case {
    ProcessOptions opts;
    std::string out, err;
    int code;
  };
  auto discard = shell("echo gone; echo kept >&2");
  discard.stdout_mode = OutputMode::Discard;
  std::vector<Case> cases = {
      {shell("printf out; printf 'e r r' >&2; exit 3"), "out", "e r r", 3},
      {command({"true"}), "", "", 0},
      {discard, "", "kept\n", 0},
  };
  for (auto& c : cases) {
    auto r = run_ok(c.opts);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    ASSERT_TRUE(r.exit_code.has_value());
    EXPECT_EQ(*r.exit_code, c.code);
    EXPECT_EQ(r.success(), c.code == 0);
    EXPECT_FALSE(r.term_signal);
    EXPECT_FALSE(r.timed_out);
  }
}

TEST_P(ProcessRun, DrainsTwoMebibytesOnBothStreamsAtOnce) {
  auto o = shell("head -c 2097152 /dev/zero; head -c 2097152 /dev/zero >&2");
  o.timeout = 30s;  // a deadlock shows as a time-out instead of a hung test
  auto r = run_ok(o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.size(), 2097152u);
  EXPECT_EQ(r.err.size(), 2097152u);
  EXPECT_TRUE(r.success());
}

TEST_P(ProcessRun, StdinPipe) {
  std::string data;
  for (int i = 0; data.size() < (3u << 20); ++i) data += "line " + std::to_string(i) + "\n";

  auto cat = command({"cat"});
  cat.stdin_mode = StdinMode::Pipe;
  cat.stdin_data = data;
  auto r = run_ok(cat);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out.size(), data.size());
  EXPECT_TRUE(r.out == data);

  // A child that never reads: the write fails quietly (no SIGPIPE for us) and its status
  // still arrives.
  auto deaf = shell("exit 4");
  deaf.stdin_mode = StdinMode::Pipe;
  deaf.stdin_data = data;
  r = run_ok(deaf);
  ASSERT_TRUE(r.exit_code);
  EXPECT_EQ(*r.exit_code, 4);

  // Never reads and never ends: the deadline still holds.
  auto stuck = command({"sleep", "30"});
  stuck.stdin_mode = StdinMode::Pipe;
  stuck.stdin_data = data;
  stuck.timeout = 300ms;
  r = run_ok(stuck);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST_P(ProcessRun, Environment) {
  ::setenv("TOLVA_PROC_INHERITED", "yes", 1);
  ::setenv("TOLVA_PROC_GONE", "still here", 1);
  auto o = shell("echo \"$TOLVA_PROC_INHERITED:${TOLVA_PROC_GONE-unset}:$FOO\"");
  o.env = {{"FOO", "bar baz"}, {"TOLVA_PROC_GONE", std::nullopt}};
  EXPECT_EQ(run_ok(o).out, "yes:unset:bar baz\n");

  auto clean = command({"env"});
  clean.clear_env = true;
  clean.env = {{"A", "1"}};
  EXPECT_EQ(run_ok(clean).out, "A=1\n");

  // A PATH given in `env` is the one the program is looked up on.
  auto bin = home_.path() / "bin";
  fs::create_directories(bin);
  write_file(bin / "tolva-proc-tool", "#!/bin/sh\necho from-tool\n", fs::perms(0755));
  auto tool = command({"tolva-proc-tool"});
  tool.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(run_ok(tool).out, "from-tool\n");

  ::unsetenv("TOLVA_PROC_INHERITED");
  ::unsetenv("TOLVA_PROC_GONE");
}

TEST_P(ProcessRun, WorkingFolder) {
  auto o = command({"pwd"});
  o.cwd = home_.path();
  EXPECT_EQ(run_ok(o).out, home_.path().string() + "\n");
}

TEST_P(ProcessRun, StartErrorsAreTheSystemsWords) {
  auto plain = home_.path() / "not-executable";
  write_file(plain, "#!/bin/sh\n", fs::perms(0644));
  auto in_missing_dir = command({"true"});
  in_missing_dir.cwd = home_.path() / "no-such-folder";
  auto bad_arg = command({"echo", std::string("a\0b", 3)});
  auto bad_env = command({"true"});
  bad_env.env = {{"A=B", "1"}};

  struct Case {
    ProcessOptions opts;
    std::string error;
  } cases[] = {
      {command({"tolva-no-such-program"}), "No such file or directory (os error 2)"},
      {command({"/nonexistent/program"}), "No such file or directory (os error 2)"},
      {command({plain.string()}), "Permission denied (os error 13)"},
      {in_missing_dir, "No such file or directory (os error 2)"},
      {command({}), "no program to run"},
      {bad_arg, "a command-line argument contains a NUL byte"},
      {bad_env, "invalid environment variable name \"A=B\""},
  };
  for (auto& c : cases) {
    auto r = run(c.opts);
    ASSERT_FALSE(r.ok()) << (c.opts.argv.empty() ? "" : c.opts.argv[0]);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(zombie_children().empty());
}

TEST_P(ProcessRun, DeathBySignal) {
  auto r = run_ok(shell("kill -TERM $$; sleep 5"));
  EXPECT_FALSE(r.exit_code);
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.success());
}

TEST_P(ProcessRun, DeadlineKillsTheWholeGroup) {
  // The background sleep holds the stdout pipe: killing only the shell would leave the
  // run waiting for it and the sleep alive.
  auto o = shell("sleep 30 & echo $!; wait");
  o.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto r = run_ok(o);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_FALSE(r.exit_code);
  EXPECT_LT(took, 1200ms);                 // well inside the kill grace: the pipes closed with the group
  EXPECT_TRUE(zombie_children().empty());  // reaped before the call returned
  int grandchild = std::atoi(r.out.c_str());
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(eventually([&] {
    auto s = proc_stat(grandchild);
    return !s || s->state == 'Z';
  })) << "sleep "
      << grandchild << " survived the deadline";
}

// A child somebody else has reaped (with SIGCHLD ignored the kernel does at its exit) owns
// neither its number nor its group's any more: its deadline signals neither. The group lives
// on here in a sleep the shell left behind, standing for whatever holds the numbers now.
TEST_P(ProcessRun, ADeadlineSignalsNothingOnceTheChildIsNoLongerOurs) {
  const fs::path left_file = home_.path() / "left";
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  auto o = shell("sleep 30 & echo $! > '" + left_file.string() + "'");
  o.timeout = 300ms;
  auto r = run_ok(o);
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_TRUE(r.timed_out);
  auto text = read_file(left_file);
  ASSERT_TRUE(text.ok());
  const int left = std::atoi(text->c_str());
  ASSERT_GT(left, 0) << *text;
  auto s = proc_stat(left);
  EXPECT_TRUE(s && s->state != 'Z') << "the deadline killed " << left;
  ::kill(left, SIGKILL);
}

TEST_P(ProcessRun, LinesKeepOrderAndTheUnterminatedLastLine) {
  std::vector<std::string> out_lines, err_lines;
  auto o = shell("printf 'a\\nb\\r\\n\\nc'; printf 'e1\\ne2' >&2");
  o.stdout_mode = o.stderr_mode = OutputMode::Lines;
  o.on_line = [&](std::string_view line, bool from_stderr) {
    (from_stderr ? err_lines : out_lines).emplace_back(line);
  };
  auto r = run_ok(o);
  EXPECT_EQ(out_lines, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());

  // Both streams at once, many reads each: every line whole, in order, and never two
  // callbacks at the same time.
  std::atomic<bool> inside{false};
  bool overlapped = false;
  std::vector<int> seen[2];
  bool torn = false;
  auto busy = shell("seq 1 30000 & seq 1 30000 >&2; wait");
  busy.stdout_mode = busy.stderr_mode = OutputMode::Lines;
  busy.on_line = [&](std::string_view line, bool from_stderr) {
    if (inside.exchange(true)) overlapped = true;
    auto& v = seen[from_stderr];
    int n = std::atoi(std::string(line).c_str());
    if (std::to_string(n) != line || n != static_cast<int>(v.size()) + 1) torn = true;
    v.push_back(n);
    inside = false;
  };
  run_ok(busy);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(torn);
  EXPECT_EQ(seen[0].size(), 30000u);
  EXPECT_EQ(seen[1].size(), 30000u);
}

// A child that writes without a line feed, or more than anyone reads, costs memory only up
// to the caps; what fits arrives, the rest of a cut line is dropped and the stream goes on.
TEST_P(ProcessRun, OverlongLinesAreCutAndCapturesBounded) {
  struct Case {
    std::string script;
    std::size_t max_line;
    std::vector<std::string> lines;  // x*N written as the size N
    bool truncated;
  } cases[] = {
      // 3 MiB without a line feed, then a normal line: cut at the default 1 MiB.
      {"head -c 3145728 /dev/zero | tr '\\0' x; printf '\\nafter\\n'", kMaxChildLine, {"1048576", "after"}, true},
      // The line feed that ends an overlong line arrives in a later read.
      {"head -c 5000 /dev/zero | tr '\\0' x; sleep 0.2; printf 'yy\\nz'", 4096, {"4096", "z"}, true},
      // Exactly the cap, with CR LF, is a whole line.
      {"head -c 4096 /dev/zero | tr '\\0' x; printf '\\r\\nend\\n'", 4096, {"4096", "end"}, false},
      // An unterminated last line past the cap.
      {"printf 'ok\\n'; head -c 9000 /dev/zero | tr '\\0' x", 4096, {"ok", "4096"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> got;
    auto o = shell(c.script);
    o.stdout_mode = OutputMode::Lines;
    o.max_line = c.max_line;
    o.timeout = 30s;
    o.on_line = [&](std::string_view line, bool) {
      bool all_x = !line.empty() && line.find_first_not_of('x') == std::string_view::npos && line.size() > 2;
      got.push_back(all_x ? std::to_string(line.size()) : std::string(line));
    };
    auto r = run_ok(o);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(r.out_truncated, c.truncated);
  }

  // A capture keeps the first max_capture bytes and still drains the rest (the child is
  // not left blocked on a full pipe).
  auto o = shell("head -c 3000000 /dev/zero; printf 'e' >&2");
  o.max_capture = 100000;
  o.timeout = 30s;
  auto r = run_ok(o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out.size(), 100000u);
  EXPECT_TRUE(r.out_truncated);
  EXPECT_EQ(r.err, "e");
  EXPECT_FALSE(r.err_truncated);
}

TEST_P(ProcessRun, ChildStartsClean) {
  // Nothing of ours reaches the child: no stray descriptor, no ignored or blocked signal.
  // The shell reads its mask as the program it becomes (exec): read from outside, a shell
  // caught between a fork and its wait shows the signals it blocks for its own book-keeping.
  int stray = ::fcntl(STDERR_FILENO, F_DUPFD, 137);  // deliberately without FD_CLOEXEC
  ASSERT_GE(stray, 0);
  struct sigaction ignore {
  }, old_int{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  auto r = run_ok(shell("if [ -e /proc/$$/fd/" + std::to_string(stray) +
                        " ]; then echo leaked; else echo clean; fi; exec grep -E '^Sig(Blk|Ign):' /proc/self/status"));
  EXPECT_EQ(r.out, "clean\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGINT, &old_int, nullptr);
  ::close(stray);
}

INSTANTIATE_TEST_SUITE_P(Process, ProcessRun, ::testing::Values(Mode::Async, Mode::Sync),
                         [](const auto& info) { return info.param == Mode::Async ? "async" : "sync"; });

TEST_F(ProcessTest, DroppedWaitLeavesTheChildRunningAndReapsIt) {
  using namespace asio::experimental::awaitable_operators;
  auto marker = home_.path() / "marker";
  auto o = command({"sh", "-c", "sleep 0.5; echo done > \"$1\"", "sh", marker.string()});
  auto which = block_on([&]() -> Task<int> {
    auto v = co_await (run_process(o) || sleep_for(100ms));
    co_return static_cast<int>(v.index());
  }());
  EXPECT_EQ(which, 1);
  EXPECT_TRUE(eventually([&] { return slurp(marker) == "done\n"; })) << "the child was killed";
}

TEST_F(ProcessTest, SpawnDetached) {
  auto out = home_.path() / "detached";
  int stray = ::fcntl(STDERR_FILENO, F_DUPFD, 137);
  ASSERT_GE(stray, 0);
  auto o = command({"sh", "-c",
                    "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$1\"; "
                    "if [ -e /proc/$$/fd/" +
                        std::to_string(stray) + " ]; then echo leaked; fi >> \"$1\"; sleep 1",
                    "sh", out.string()});
  auto pid = spawn_detached(o);
  ::close(stray);
  ASSERT_TRUE(pid.ok()) << pid.error();

  auto s = proc_stat(*pid);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ppid, ::getpid()) << "the pid must be the long-lived child itself";
  EXPECT_EQ(s->session, *pid);
  EXPECT_NE(s->session, ::getsid(0));
  EXPECT_TRUE(eventually([&] { return slurp(out) == "/dev/null\n/dev/null\n/dev/null\n"; })) << slurp(out);
  // Reaped in the background once it ends: it disappears instead of lingering as a zombie.
  EXPECT_TRUE(eventually([&] { return !proc_stat(*pid); })) << "pid " << *pid << " not reaped";

  auto missing = spawn_detached(command({"tolva-no-such-program"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, SpawnAndForget) {
  auto out = home_.path() / "forgotten";
  auto pid = spawn_and_forget(command({"sh", "-c", "echo ok > \"$1\"", "sh", out.string()}));
  ASSERT_TRUE(pid.ok()) << pid.error();
  EXPECT_TRUE(eventually([&] { return slurp(out) == "ok\n"; }));
  EXPECT_TRUE(eventually([&] { return !proc_stat(*pid); })) << "pid " << *pid << " not reaped";

  auto missing = spawn_and_forget(command({"/nonexistent/program"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(ProcessTest, FindOnPath) {
  auto dir = home_.path() / "bin";
  fs::create_directories(dir / "a-folder");
  write_file(dir / "tool", "#!/bin/sh\n", fs::perms(0755));
  write_file(dir / "plain", "", fs::perms(0644));
  const std::string d = dir.string();
  struct Case {
    std::string name;
    std::optional<std::string> path;
    std::optional<fs::path> found;
  } cases[] = {
      {"tool", d, dir / "tool"},
      {"tool", "/nonexistent:" + d, dir / "tool"},
      {"plain", d, std::nullopt},
      {"a-folder", d, std::nullopt},
      {"tolva-no-such-program", d, std::nullopt},
      {"", d, std::nullopt},
      {(dir / "tool").string(), "/nonexistent", dir / "tool"},
  };
  for (const auto& c : cases) {
    auto got = find_on_path(c.name, c.path ? std::optional<std::string_view>(*c.path) : std::nullopt);
    EXPECT_EQ(got, c.found) << c.name;
  }
  auto sh = find_on_path("sh");
  ASSERT_TRUE(sh);
  EXPECT_EQ(::access(sh->c_str(), X_OK), 0);
}

// A child is started without copying this process: after a fork() every page of ours is
// copy-on-write, so rewriting memory we had written before faults once per page, even
// after the child has exec'd. Here the rewrite must cost (next to) no fault at all.
TEST_F(ProcessTest, StartingAChildLeavesOurMemoryAlone) {
  constexpr std::size_t kBytes = std::size_t(64) << 20;
  const std::size_t pages = kBytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mem = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  // Small pages, so that a copy-on-write mark shows as one fault per page.
  ::madvise(mem, kBytes, MADV_NOHUGEPAGE);
  std::memset(mem, 1, kBytes);

  for (bool detached : {false, true}) {
    if (!detached) {
      auto r = run_process_sync(command({"true"}));
      ASSERT_TRUE(r.ok() && r->success());
    } else {
      ASSERT_TRUE(spawn_detached(command({"true"})).ok());
    }
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    std::memset(mem, 2, kBytes);
    ::getrusage(RUSAGE_THREAD, &after);
    const long faults = after.ru_minflt - before.ru_minflt;
    EXPECT_LT(faults, static_cast<long>(pages / 16)) << faults << " faults rewriting " << pages << " pages";
  }
  ::munmap(mem, kBytes);
}

// A blocking wait on a scheduler thread would hold every task queued behind it.
TEST_F(ProcessTest, BlockingRunIsRefusedOnTheScheduler) {
  ProcessOptions o;
  o.argv = {"true"};
  auto on_scheduler = block_on([]() -> Task<Result<ProcessResult>> {
    ProcessOptions o;
    o.argv = {"true"};
    co_return run_process_sync(std::move(o));
  }());
  ASSERT_FALSE(on_scheduler.ok());
  EXPECT_EQ(on_scheduler.error(), "run_process_sync: not on a scheduler thread (use run_process)");
  auto job = [o] { return run_process_sync(o); };
  auto in_pool = block_on(run_blocking(std::move(job)));
  ASSERT_TRUE(in_pool.ok()) << in_pool.error();
  EXPECT_TRUE(in_pool->success());
}

}  // namespace
}  // namespace tolva
