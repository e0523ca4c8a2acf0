#pragma once
// The one runner of the gateway's command-line tool, and the queue every run of it goes
// through: the version query, the configuration path, the launch's pairing check, the
// channel, model, cron and session commands alike.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace tolva {

// Each run of the tool is a Node.js process of a few hundred megabytes that takes seconds of
// CPU. The rule that always holds: at most this many processes of the tool are alive at once.
// A run holds its place from its start until its process is gone, whether anybody still waits
// for it or not. Of the commands that load the tool's plug-ins (channels, config, cron,
// devices, models, sessions) one is alive at a time; a run of another command never waits
// behind one of them, and waiting runs of one kind start in the order they were asked for.
inline constexpr int kOpenclawConcurrentRuns = 2;

// Measured against the real tool, a run that loads the plug-ins takes 4-8 s (up to 25 s on a
// machine loaded with other work) and "--version" 1-3 s. A run that has held its place this
// long has most likely hung (a plug-in that waits on its network). While no other run wants
// its place it goes on, up to its own limit; once one does, it is ended, and its place passes
// on when its process is gone. So a hung run adds no process to the rule above: it holds the
// next one back only until its mark.
inline constexpr std::chrono::milliseconds kOpenclawOverdueLarge{30000};
inline constexpr std::chrono::milliseconds kOpenclawOverdueSmall{10000};
// Moves both marks for the runs asked from now on (tests, which cannot wait that long).
void set_openclaw_overdue_marks(std::chrono::milliseconds large, std::chrono::milliseconds small);

// Runs one process of the tool (argv[0] is the tool) in the queue. Its time-out bounds two
// things: the wait for its turn, counted from the ask (one whose time is up before its turn
// comes is not started and comes back timed out), and the run itself, counted from its start,
// so a run that had to wait still has its whole time to finish. One ended as overdue (above)
// comes back timed out too. A run asked for while an identical one (same arguments,
// environment, directory and captured output, no input) is waiting or under way gets that
// run's result rather than a process of its own, as long as that run ends, at the latest,
// when this one would at the latest. A run that no caller waits for any more is ended.
// Node.js's young generation is bounded to 4 MB through NODE_OPTIONS unless the caller's or
// the inherited options set its size.
Task<Result<ProcessResult>> run_openclaw_process(ProcessOptions opts);

// The tool with `args`: standard input from /dev/null, standard output captured, standard
// error captured or discarded. The error is the reason it could not be started (the
// system's text), or, of kind TimedOut, "timed out after {n} ms".
Task<Result<ProcessResult>> run_openclaw_tool(std::string bin, std::vector<std::string> args,
                                              std::chrono::milliseconds timeout,
                                              OutputMode stderr_mode = OutputMode::Capture);

// How many processes of the tool run_openclaw_process has running now, and how many runs
// wait for their turn.
int openclaw_runs_in_progress();
int openclaw_runs_waiting();
struct OpenclawRunCounts {
  int running = 0;  // processes running
  int waiting = 0;  // runs waiting for their turn
  int callers = 0;  // callers waiting for a result, those that share a run included
  int overdue = 0;  // running past their kind's mark
};
// Blocks the calling thread (never a scheduler thread) until `ready` holds; it is asked
// again at every change of the counts.
void wait_for_openclaw_runs(const std::function<bool(const OpenclawRunCounts&)>& ready);

}  // namespace tolva
