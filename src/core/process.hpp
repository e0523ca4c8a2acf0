#pragma once
// The one child-process facility: argv without a shell, extra environment, working
// folder, stdin null / pipe / inherit, stdout and stderr captured whole or streamed by
// line and always drained, an optional deadline after which the child is killed, and a
// child that is always reaped. Every child starts with default signal dispositions, an
// empty signal mask and no descriptor of ours but 0–2. Children are started without copying
// this process's memory (clone with CLONE_VM | CLONE_VFORK, as posix_spawn does).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

enum class StdinMode { Null, Pipe, Inherit };

inline constexpr std::size_t kMaxChildLine = std::size_t(1) << 20;
inline constexpr std::size_t kMaxChildCapture = std::size_t(64) << 20;
enum class OutputMode { Capture, Lines, Discard, Inherit };

// Ends a running child from outside the wait (another command that supersedes it): stop()
// kills the child and its process group, as a deadline would, and the wait then finishes
// as it does for a killed child. Safe from any thread; asked before the child has started,
// it kills the child as soon as it has.
class ProcessStopper {
 public:
  void stop();
  // The wait this stopper was handed to has finished (or never began one).
  bool finished() const;

  // Used by the runner: the child is watched from `attach` until `detach` (its pidfd, -1
  // for none, stays open as long).
  void attach(int pid, int pidfd, bool own_group);
  void detach();

 private:
  mutable std::mutex m_;
  int pid_ = -1;
  int pidfd_ = -1;
  bool own_group_ = false;
  bool stop_ = false;
  bool attached_ = false;
  bool finished_ = false;
};

struct ProcessResult;

struct ProcessOptions {
  // argv[0] is the program: a path, or a bare name looked up on PATH (the PATH of the
  // child's environment when `env` sets one).
  std::vector<std::string> argv;
  // Variables set (or, with nullopt, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  bool clear_env = false;
  std::optional<std::filesystem::path> cwd;
  StdinMode stdin_mode = StdinMode::Null;
  std::string stdin_data;  // written to the child's stdin, then closed (StdinMode::Pipe)
  OutputMode stdout_mode = OutputMode::Capture;
  OutputMode stderr_mode = OutputMode::Capture;
  // OutputMode::Lines: called once per line (without its line feed, or its CR LF; a final
  // line without one is delivered too), in order per stream, from one thread at a time.
  // Lines without a callback are drained and dropped.
  std::function<void(std::string_view line, bool from_stderr)> on_line;
  // Past the deadline the child (and its process group) gets SIGKILL; the result comes
  // back with timed_out set once it has been reaped, and at most a second later when
  // something outside the group still holds a pipe. For spawn_detached and
  // spawn_and_forget the background reaper keeps the same deadline.
  std::optional<std::chrono::milliseconds> timeout;
  // Once the child has exited, its output is read at most this much longer; then our pipe
  // ends close and the result comes back. Without it the wait lasts until both streams
  // end, which a background grandchild holding them can put off for ever.
  std::optional<std::chrono::milliseconds> exit_grace;
  // OutputMode::Lines: a line longer than this is delivered cut to this many bytes and the
  // rest of it, up to its line feed, is dropped; the stream goes on.
  std::size_t max_line = kMaxChildLine;
  // OutputMode::Capture: what a stream writes past this is drained and dropped.
  std::size_t max_capture = kMaxChildCapture;
  // run_process only: lets another task end this child.
  std::shared_ptr<ProcessStopper> stopper;
  // spawn_detached only: a descriptor of ours that becomes the child's standard error in
  // place of the null device (stderr_mode is then not looked at). Ours stays open.
  int detached_stderr = -1;
  // spawn_detached and spawn_and_forget: called on the background reaper once the child has
  // ended, with how it ended, while its process number is still held (it is released right
  // after), so whoever remembers that number can forget it before another process gets it.
  std::function<void(const ProcessResult&)> on_exit;
};

struct ProcessResult {
  std::optional<int> exit_code;    // set when the child exited
  std::optional<int> term_signal;  // set when a signal ended it
  bool timed_out = false;
  std::string out;  // captured stdout (OutputMode::Capture)
  std::string err;  // captured stderr (OutputMode::Capture)
  // Something of the stream was dropped: output past max_capture, or a line cut at max_line.
  bool out_truncated = false;
  bool err_truncated = false;
  bool success() const { return exit_code && *exit_code == 0; }
};

// Puts back the signal settings the child facility relies on, whatever the parent left:
// SIGCHLD at its default. Ignored, it has the kernel reap every child at its exit, so that
// the exit status is lost and the child's number may pass to another process while the
// facility still means to kill it at its deadline. For the program's start, before any
// thread or child exists.
void reset_inherited_signal_settings();

// Runs the child and waits for it without holding a scheduler thread. The error is the
// reason it could not be started, the operating system's description
// ("No such file or directory (os error 2)").
//
// The child leads a process group of its own (setpgid), so a deadline kills what it
// started too; a consequence is that it is not in a terminal's foreground group, so one
// that reads an inherited terminal stops. The wait ends when the child has exited and both
// captured streams have reached their end (or at the deadline). Cancelling the awaiting
// coroutine does not kill the child: our pipe ends close, the coroutine ends with
// operation_aborted, and the child is reaped in the background when it ends.
Task<Result<ProcessResult>> run_process(ProcessOptions opts);

// The same, blocking the calling thread: for the blocking pool and threads of their own.
// On a scheduler thread it refuses to run (a child that takes its time there would hold
// every task queued behind it): await run_process, or run it through run_blocking.
Result<ProcessResult> run_process_sync(ProcessOptions opts);

// Starts a long-lived child detached: its own session, every descriptor but 0–2 closed,
// signal dispositions and mask reset, stdin/stdout/stderr from /dev/null unless the
// options say inherit (StdinMode::Pipe is refused: nobody would feed it). It is reaped in
// the background when it ends. Returns its pid: the long-lived process itself, a direct
// child of ours (no double fork).
Result<int> spawn_detached(ProcessOptions opts);

// Starts a child that outlives the call (stdio inherited or null, never waited for by
// the caller) and is reaped in the background; the error is the operating system's.
Result<int> spawn_and_forget(ProcessOptions opts);

// The arguments a process was started with, from /proc/<pid>/cmdline ("self" for this
// one); empty when they cannot be read.
std::vector<std::string> process_arguments(const std::string& pid);

// Of /proc/<pid>/stat: the state letter, the kernel's flags for the process and its start
// (clock ticks after boot), which tells it from a later process handed the same number.
struct ProcessStat {
  char state = '?';
  unsigned long flags = 0;
  unsigned long long start_time = 0;
};
std::optional<ProcessStat> process_stat(int pid);
// Both the real and the effective user of the process are `uid`; false when unreadable.
bool process_runs_as(int pid, unsigned uid);

// Looks a bare program name up on PATH (or `path_value` when given); nullopt when absent.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::optional<std::string_view> path_value = std::nullopt);

}  // namespace tolva
