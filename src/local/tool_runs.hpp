#pragma once
// The queue every run of the gateway's command-line tool goes through.

#include "core/async.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace tolva {

// Each run of the tool is a Node.js process of a few hundred megabytes that takes seconds of
// CPU: at most this many run at once, the others wait in the order they were asked for. Of
// the commands that load the tool's plug-ins (channels, config, cron, devices, models,
// sessions) one runs at a time.
inline constexpr int kOpenclawConcurrentRuns = 2;

// Runs one process of the tool (argv[0] is the tool) under the limit above; its time-out
// counts from its start, not from its wait. A run asked for while an identical one (same
// arguments, environment, directory, time-out and captured output, no input) is waiting or
// under way gets that run's result rather than a process of its own. Node.js's young
// generation is bounded to 4 MB through NODE_OPTIONS unless the caller's or the inherited
// options set its size.
Task<Result<ProcessResult>> run_openclaw_process(ProcessOptions opts);

// How many processes of the tool run_openclaw_process has running now, and how many runs
// wait for their turn.
int openclaw_runs_in_progress();
int openclaw_runs_waiting();

}  // namespace tolva
