#pragma once
// Which process is the gateway. The one this program spawned is remembered from the spawn
// until it is reaped, by its number and its start time: once a process is reaped its number
// can go to any other process (a run of the command-line tool, another account's program),
// and a kill sent by the number alone would reach that stranger. The port owner's check,
// the kill and the wait for a new gateway after a spawn all ask here, so that "our gateway"
// means one thing.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/result.hpp"

namespace tolva {

// How a spawned gateway ended, and the last lines it wrote to its standard error (secrets
// taken out, so that they may be logged). Kept to say why a start failed.
struct GatewayExit {
  std::optional<int> exit_code;
  std::optional<int> term_signal;
  std::string stderr_tail;
};

// The last 64 KiB are read; a stack printed many times over fills many lines, and the
// gateway's message may come before the last of them.
inline constexpr std::size_t kGatewayStderrLines = 1000;

// Starts the gateway detached (spawn_detached) and remembers it before the background
// reaper can see it end; the record goes when it is reaped, and how it ended is kept for
// the start that waits on it. Its standard error goes to `stderr_file` when that is open.
Result<pid_t> spawn_recorded_gateway(ProcessOptions opts, Fd stderr_file);
// The gateway is up: what it writes to its standard error from now on is none of ours.
void release_gateway_stderr(pid_t pid);
// How the gateway spawned as `pid` ended; nothing while it runs.
std::optional<GatewayExit> spawned_gateway_exit(pid_t pid);
// The numbers of the spawned gateways not yet reaped, newest last.
std::vector<pid_t> spawned_gateway_pids();
// Forgets every spawned gateway (tests stand in for a relaunch of the application).
void forget_spawned_gateways();

// The arguments run the gateway's script (either path) as the gateway: the script, then the
// command "gateway" with nothing after it but options, as the spawn writes it. A run of the
// command-line tool ("channels list", "gateway status") is not the gateway.
bool runs_gateway(const std::vector<std::string>& args, const std::filesystem::path& gateway_script,
                  const std::filesystem::path& legacy_script);

// `pid` is the very process this program spawned as the gateway: a recorded number, the
// same start time, this user, and still the gateway (its spawn arguments, the title the
// gateway gives itself, or none readable while it exits).
bool is_spawned_gateway(pid_t pid);
// `pid` is our gateway: the one spawned, or a process of this user that runs the installed
// gateway or bears the gateway's title (started by an earlier run of this program). Asked
// of a port's listener only: a number alone is never enough.
bool is_our_gateway_process(pid_t pid, const std::filesystem::path& gateway_script,
                            const std::filesystem::path& legacy_script);

// SIGKILL to each of `listeners` that runs as this user, and to every spawned gateway that
// is still the gateway; the record cannot be reaped in between. Returns how many were sent.
int kill_gateway_processes(const std::vector<pid_t>& listeners);

}  // namespace tolva
