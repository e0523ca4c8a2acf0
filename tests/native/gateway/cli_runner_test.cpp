#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include "core/async.hpp"
#include "core/files.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway/launch_tasks.hpp"
#include "local/paths.hpp"
#include "gateway_test_util.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::GatewayLayout;

TEST(CliErrorText, KeepsOnlyReportableLines) {
  struct Case {
    const char* stderr_bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"Config warnings: x\nError: bad model\n[plugins] plugin id mismatch (a vs b)\n", "Error: bad model"},
      {"", ""},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"one\ntwo", "one\ntwo"},  // a last line without a break counts
      {"first\n\nthird\n", "first\nthird"},
      // A Node.js error with its stack, printed once for each read of a broken file.
      {"Error: bad file\n    at f (x.js:1:1) {\n  code: 'E'\n}\nError: bad file\n    at f (x.js:1:1)\nRun: fix it\n",
       "Error: bad file\nRun: fix it"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_error_text(c.stderr_bytes), c.expected) << c.stderr_bytes;
  EXPECT_FALSE(is_reportable_cli_line("  Config warnings:"));
  EXPECT_FALSE(is_reportable_cli_line("x plugin id mismatch y"));
  EXPECT_TRUE(is_reportable_cli_line("Config warning"));
}

class RunOpenclaw : public ::testing::Test {
 protected:
  TempHome home;
  GatewayLayout layout;
  std::string bin = (layout.tolva() / "bin" / "openclaw").string();
};

TEST_F(RunOpenclaw, OutcomesOfTheTool) {
  layout.set_cli_answer("models list", {{"exit", 0}, {"stdout", "{\"models\":[]}\n"}});
  layout.set_cli_answer("models fallbacks",
                        {{"exit", 1}, {"stderr", "Config warnings: a\nError: unknown model\nplugin id mismatch\n"}});
  layout.set_cli_answer("config set", {{"exit", 1}});

  auto ok = block_on(run_openclaw(bin, {"models", "list", "--json"}));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "{\"models\":[]}\n");  // untrimmed

  auto bad = block_on(run_openclaw(bin, {"models", "fallbacks", "add", "x/y"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Error: unknown model");

  auto silent = block_on(run_openclaw(bin, {"config", "set", "a", "b"}));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "");

  auto calls = layout.cli_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["argv"], Json::parse(R"(["models","fallbacks","add","x/y"])"));
  // A tool that asks a question must meet end of input, never the user's terminal.
  for (const auto& c : calls) EXPECT_EQ(c["stdin"], "null");
}

TEST_F(RunOpenclaw, StartFailureAndTimeLimit) {
  auto missing = block_on(run_openclaw((home.path() / "nope").string(), {"--version"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("failed to run openclaw: ")) << missing.error();
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();

  layout.set_cli_answer("gateway status", {{"sleepMs", 20000}, {"exit", 0}});
  auto t0 = std::chrono::steady_clock::now();
  auto hung = block_on(run_openclaw(bin, {"gateway", "status"}, std::chrono::milliseconds(400)));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "failed to run openclaw: timed out after 400 ms");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(RunOpenclaw, EveryRunHasASmallYoungGenerationAndKeepsTheUsersNodeOptions) {
  const std::string tool = (home.path() / "says-options").string();
  test::write_or_throw(tool, "#!/bin/sh\nprintf '%s|%s' \"${NODE_OPTIONS-unset}\" \"$OPENCLAW_NO_RESPAWN\"\n");
  ::chmod(tool.c_str(), 0755);
  const char* saved = std::getenv("NODE_OPTIONS");
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> inherited;
    std::string seen;
  };
  const Case cases[] = {
      {std::nullopt, "--max-semi-space-size=4|1"},
      {"", "--max-semi-space-size=4|1"},
      {"--require /x.cjs --max-old-space-size=8192",
       "--require /x.cjs --max-old-space-size=8192 --max-semi-space-size=4|1"},
      {"--max-semi-space-size=32", "--max-semi-space-size=32|1"},  // the user's own size stands
      {"--max_semi_space_size=64", "--max_semi_space_size=64|1"},  // in either spelling
  };
  for (const auto& c : cases) {
    if (c.inherited)
      ::setenv("NODE_OPTIONS", c.inherited->c_str(), 1);
    else
      ::unsetenv("NODE_OPTIONS");
    auto r = block_on(run_openclaw(tool, {c.inherited.value_or("unset")}));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.seen) << c.inherited.value_or("unset");
  }
  if (before)
    ::setenv("NODE_OPTIONS", before->c_str(), 1);
  else
    ::unsetenv("NODE_OPTIONS");
}

// A tool whose runs write "start <arg>" to a log, then hold until the test lets them go
// (a file go-<arg>) and write "end <arg>".
class HeldTool : public ::testing::Test {
 protected:
  TempHome home;
  std::filesystem::path dir = home.path();
  std::string bin = (dir / "openclaw").string();

  // Runs here are held as long as a test needs: none of them counts as overdue unless a
  // test says so.
  void TearDown() override { set_openclaw_overdue_marks(kOpenclawOverdueLarge, kOpenclawOverdueSmall); }
  void SetUp() override {
    set_openclaw_overdue_marks(std::chrono::hours(1), std::chrono::hours(1));
    test::write_or_throw(bin, "#!/bin/sh\necho \"start $1\" >> '" + (dir / "log").string() + "'\nwhile [ ! -e '" +
                                  dir.string() + "'/go-$1 ]; do sleep 0.01; done\necho \"end $1\" >> '" +
                                  (dir / "log").string() + "'\necho \"out $1\"\n");
    ::chmod(bin.c_str(), 0755);
  }
  std::vector<std::string> log() const {
    std::istringstream in(test::read_bytes(dir / "log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& l : log()) n += l.starts_with(prefix);
    return n;
  }
  void release(const std::string& arg) const { test::write_bytes(dir / ("go-" + arg), ""); }
  // The log once it has `n` lines starting with `prefix`: woken by each write to the folder
  // (the watch is set before the first look, so no write between the two is missed).
  void wait_for(std::string_view prefix, std::size_t n) const {
    Fd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), dir.c_str(), IN_MODIFY | IN_CREATE), 0);
    alignas(inotify_event) char events[4096];
    while (count(prefix) < n) ASSERT_GT(::read(watch.get(), events, sizeof events), 0);
  }
};

struct Outcome {
  std::mutex m;
  std::map<std::string, std::vector<std::string>> by_arg;
  int finished = 0;
  std::condition_variable changed;
  // Called with `m` held, once a run's outcome is in.
  void finish_one() {
    finished += 1;
    changed.notify_all();
  }
  void wait_finished(int n) {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return finished >= n; });
  }
};

Task<void> run_one(std::string bin, std::string arg, std::shared_ptr<Outcome> out) {
  std::vector<std::string> args = {arg};  // named (the coroutine rule, core/async.hpp)
  auto r = co_await run_openclaw(bin, std::move(args));
  std::lock_guard lock(out->m);
  out->by_arg[arg].push_back(r.ok() ? *r : "error: " + r.error());
  out->finish_one();
}

TEST_F(HeldTool, NoMoreThanTwoRunsAtOnceTheRestWait) {
  auto out = std::make_shared<Outcome>();
  const std::vector<std::string> args = {"a", "b", "c", "d", "e"};
  for (const auto& a : args) spawn(run_one(bin, a, out));
  std::set<std::string> released;
  for (std::size_t done = 0; done < args.size(); ++done) {
    const std::size_t running = std::min<std::size_t>(2, args.size() - done);
    wait_for("start ", done + running);
    // Without the limit every one of them would be past it by now.
    EXPECT_LE(openclaw_runs_in_progress(), 2);
    EXPECT_EQ(count("start "), done + running);
    for (const auto& l : log()) {
      if (!l.starts_with("start ") || released.contains(l.substr(6))) continue;
      released.insert(l.substr(6));
      release(l.substr(6));
      break;
    }
    wait_for("end ", done + 1);
  }
  out->wait_finished(int(args.size()));
  int at_once = 0;
  int most = 0;
  for (const auto& l : log()) {
    at_once += l.starts_with("start ") ? 1 : -1;
    most = std::max(most, at_once);
  }
  EXPECT_EQ(most, 2);
  for (const auto& a : args) EXPECT_EQ(out->by_arg[a], std::vector<std::string>{"out " + a + "\n"});
  EXPECT_EQ(openclaw_runs_in_progress(), 0);
}

TEST_F(HeldTool, IdenticalRunsInFlightShareOneProcess) {
  auto out = std::make_shared<Outcome>();
  // Two others hold the permits, so "q" waits in the queue: requests for it while it waits
  // and once it runs all get its one result.
  spawn(run_one(bin, "x", out));
  spawn(run_one(bin, "y", out));
  wait_for("start ", 2);
  spawn(run_one(bin, "q", out));
  spawn(run_one(bin, "q", out));
  release("x");
  wait_for("start q", 1);
  out->wait_finished(1);
  spawn(run_one(bin, "q", out));
  // "y" and the three asks of "q" wait: the last one is on board before "q" may end.
  wait_for_openclaw_runs([](const OpenclawRunCounts& c) { return c.callers == 4; });
  release("y");
  release("q");
  out->wait_finished(5);
  EXPECT_EQ(count("start q"), 1u);
  EXPECT_EQ(out->by_arg["q"], (std::vector<std::string>{"out q\n", "out q\n", "out q\n"}));
  // Once it has ended, the same request is a new run.
  test::write_bytes(dir / "log", "");
  auto again = block_on(run_openclaw(bin, {"q"}));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(count("start q"), 1u);
}

// Until `n` requests are in the queue or under way.
void wait_asked(int n) {
  wait_for_openclaw_runs([n](const OpenclawRunCounts& c) { return c.running + c.waiting >= n; });
}

TEST_F(HeldTool, LargeRunsOneAtATimeAndASmallOneNeverWaitsBehindThem) {
  auto out = std::make_shared<Outcome>();
  spawn(run_one(bin, "channels", out));
  wait_for("start channels", 1);
  // A second place is free, but not for a second large run.
  spawn(run_one(bin, "devices", out));
  wait_asked(2);
  // A small run asked later passes the large one that waits.
  spawn(run_one(bin, "y", out));
  wait_for("start y", 1);
  EXPECT_EQ(count("start devices"), 0u);
  release("y");
  wait_for("end y", 1);
  EXPECT_EQ(count("start devices"), 0u);
  release("channels");
  wait_for("start devices", 1);
  release("devices");
  out->wait_finished(3);
  const auto lines = log();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at("end channels"), at("start devices"));
  EXPECT_EQ(out->by_arg["devices"], std::vector<std::string>{"out devices\n"});
  EXPECT_EQ(openclaw_runs_in_progress(), 0);
  EXPECT_EQ(openclaw_runs_waiting(), 0);
}

Task<void> run_limited_one(std::string bin, std::string arg, std::chrono::milliseconds limit,
                           std::shared_ptr<Outcome> out) {
  std::vector<std::string> args = {arg};  // named (the coroutine rule, core/async.hpp)
  auto r = co_await run_openclaw(bin, std::move(args), limit);
  std::lock_guard lock(out->m);
  out->by_arg[arg].push_back(r.ok() ? *r : "error: " + r.error());
  out->finish_one();
}

TEST_F(HeldTool, TheWaitForATurnIsBoundedFromTheAsk) {
  auto out = std::make_shared<Outcome>();
  spawn(run_one(bin, "x", out));
  spawn(run_one(bin, "y", out));
  wait_for("start ", 2);
  // Both places stay taken: its time runs out in the queue, and it never starts.
  spawn(run_limited_one(bin, "z", std::chrono::milliseconds(300), out));
  out->wait_finished(1);
  EXPECT_EQ(out->by_arg["z"], std::vector<std::string>{"error: failed to run openclaw: timed out after 300 ms"});
  EXPECT_EQ(openclaw_runs_waiting(), 0);
  release("x");
  release("y");
  out->wait_finished(3);
  EXPECT_EQ(count("start z"), 0u);
}

TEST_F(HeldTool, ARunThatWaitedForItsTurnHasItsWholeTimeToRun) {
  auto out = std::make_shared<Outcome>();
  spawn(run_one(bin, "x", out));
  spawn(run_one(bin, "y", out));
  wait_for("start ", 2);
  spawn(run_limited_one(bin, "z", std::chrono::seconds(4), out));
  wait_asked(3);
  // What is tried is time itself, so here the clock is the scenario, not a wait for an event:
  // most of its limit passes in the queue...
  std::this_thread::sleep_for(std::chrono::seconds(3));
  release("x");
  wait_for("start z", 1);
  // ...and it then runs longer than what was left of it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  release("z");
  release("y");
  out->wait_finished(3);
  EXPECT_EQ(out->by_arg["z"], std::vector<std::string>{"out z\n"});
}

// The processes of the tool alive now, of those the held tool has started.
std::set<std::string> alive_runs(const std::filesystem::path& pids) {
  std::istringstream in(test::read_bytes(pids));
  std::set<std::string> alive;
  for (std::string arg, pid; in >> arg >> pid;)
    if (std::filesystem::exists("/proc/" + pid)) alive.insert(arg);
  return alive;
}

TEST_F(HeldTool, AnOverdueRunGoesOnUntilItsPlaceIsWantedAndIsGoneBeforeTheNextStarts) {
  set_openclaw_overdue_marks(std::chrono::milliseconds(300), std::chrono::milliseconds(300));
  test::write_or_throw(bin, "#!/bin/sh\necho \"$1 $$\" >> '" + (dir / "pids").string() + "'\n" +
                                test::read_bytes(bin).substr(std::string("#!/bin/sh\n").size()));
  auto out = std::make_shared<Outcome>();
  // Overdue with nobody waiting for its place, it runs to its answer.
  spawn(run_one(bin, "a", out));
  wait_for_openclaw_runs([](const OpenclawRunCounts& c) { return c.overdue == 1; });
  release("a");
  out->wait_finished(1);
  EXPECT_EQ(out->by_arg["a"], std::vector<std::string>{"out a\n"});

  spawn(run_one(bin, "x", out));
  spawn(run_one(bin, "channels", out));
  wait_for_openclaw_runs([](const OpenclawRunCounts& c) { return c.overdue == 2; });
  // Both hang on: the runs asked now start only once the hung ones are ended and gone.
  spawn(run_one(bin, "y", out));
  spawn(run_one(bin, "cron", out));
  wait_for("start y", 1);
  wait_for("start cron", 1);
  EXPECT_EQ(alive_runs(dir / "pids"), (std::set<std::string>{"y", "cron"}));
  out->wait_finished(3);
  for (const char* a : {"x", "channels"})
    EXPECT_EQ(out->by_arg[a], std::vector<std::string>{"error: failed to run openclaw: timed out after 120000 ms"})
        << a;
  release("y");
  release("cron");
  out->wait_finished(5);
  for (const char* a : {"y", "cron"})
    EXPECT_EQ(out->by_arg[a], std::vector<std::string>{std::string("out ") + a + "\n"});
  EXPECT_EQ(count("end x"), 0u);
  EXPECT_EQ(count("end channels"), 0u);
}

TEST_F(HeldTool, ARequestJoinsARunOnlyWhileThatRunServesIt) {
  auto out = std::make_shared<Outcome>();
  spawn(run_limited_one(bin, "q", std::chrono::seconds(600), out));
  wait_for("start q", 1);
  // Sharing the run could hold this one past its own limits (a wait and a run of 250 s
  // each): it runs a process of its own.
  spawn(run_limited_one(bin, "q", std::chrono::seconds(250), out));
  wait_for("start q", 2);
  // This one's limits end later than the first run can: it shares it.
  spawn(run_limited_one(bin, "q", std::chrono::seconds(900), out));
  wait_for_openclaw_runs([](const OpenclawRunCounts& c) { return c.callers == 3; });
  release("q");
  out->wait_finished(3);
  EXPECT_EQ(count("start q"), 2u);
  EXPECT_EQ(out->by_arg["q"], (std::vector<std::string>{"out q\n", "out q\n", "out q\n"}));
}

// The run as a future can hold it: whether it answered at all.
Task<bool> run_answered(ProcessOptions opts) {
  auto r = co_await run_openclaw_process(std::move(opts));
  co_return r.ok();
}

TEST_F(HeldTool, ARunNobodyWaitsForAnyMoreIsEnded) {
  auto strand = asio::make_strand(scheduler());
  for (const bool shared : {true, false}) {
    test::write_bytes(dir / "log", "");
    asio::cancellation_signal cancel;
    ProcessOptions opts;
    opts.argv = {bin, "h"};
    opts.timeout = std::chrono::seconds(600);
    if (!shared) opts.stdin_mode = StdinMode::Pipe;  // a run of its own, never shared
    auto done = asio::co_spawn(strand, run_answered(std::move(opts)),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    wait_for("start h", 1);
    asio::post(strand, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    EXPECT_THROW(done.get(), boost::system::system_error);
    // Woken once the process has been killed and reaped.
    wait_for_openclaw_runs([](const OpenclawRunCounts& c) { return c.running == 0 && c.waiting == 0; });
    EXPECT_EQ(count("end h"), 0u) << shared;
  }
}

TEST_F(HeldTool, TheLaunchPairingCheckWaitsItsTurn) {
  // The launch's look for pairing requests goes through Tolva's own launcher.
  std::filesystem::create_directories(openclaw_shim_path().parent_path());
  std::filesystem::copy_file(bin, openclaw_shim_path());
  auto out = std::make_shared<Outcome>();
  spawn(run_one(bin, "x", out));
  spawn(run_one(bin, "y", out));
  wait_for("start ", 2);
  auto pairing = [](std::shared_ptr<Outcome> o) -> Task<void> {
    co_await auto_approve_loopback_devices(std::chrono::seconds(60));
    std::lock_guard lock(o->m);
    o->finish_one();
  };
  spawn(pairing(out));
  release("x");
  wait_for("start devices", 1);
  // It had to wait for the permit "x" gave back: it did not start beside "x" and "y".
  const auto lines = log();
  const auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
  EXPECT_LT(at("end x"), at("start devices"));
  release("y");
  release("devices");
  out->wait_finished(3);
  EXPECT_EQ(openclaw_runs_in_progress(), 0);
}

}  // namespace
}  // namespace tolva
