#pragma once
// Runs the gateway's command-line tool and turns its end into its output or one error
// text made of the error lines worth showing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/process.hpp"
#include "core/result.hpp"
#include "local/tool_runs.hpp"

namespace tolva {

// The tool talks to the gateway and may install a system service, which can take a while;
// past this it is taken to hang and is killed so that no caller waits for ever.
inline constexpr std::chrono::milliseconds kOpenclawRunTimeout{120000};

// False for the noise the tool prints on every run ("Config warnings", "plugin id
// mismatch"), which would otherwise bury the real error.
bool is_reportable_cli_line(std::string_view line);

// The error text of a failed run: its standard error (invalid UTF-8 replaced) split into
// lines, the unreportable ones dropped, the rest joined with "\n" and summed up by
// error_summary (no stack frames or repeats). The whole of it goes to the supervision log.
std::string cli_error_text(std::string_view stderr_bytes);

// The tool's standard output (invalid UTF-8 replaced, not trimmed) when it exits with 0.
// Otherwise the error text above; "failed to run openclaw: {os error}" when it cannot be
// started, "failed to run openclaw: timed out after {n} ms" (of kind TimedOut) when its time
// ran out, in the queue or running. Standard input is /dev/null, so a tool that asks a
// question gets end of input.
Task<Result<std::string>> run_openclaw(std::string bin, std::vector<std::string> args,
                                       std::chrono::milliseconds timeout = kOpenclawRunTimeout);

// The first white-space-separated piece of a "--version" answer that begins with a digit and
// holds a dot: "OpenClaw 2026.3.24 (abc)" -> "2026.3.24".
std::optional<std::string> version_in_output(std::string_view out);

struct ToolVersion {
  // Nothing when the run fails, no piece fits or it did not answer in time.
  std::optional<std::string> version;
  bool timed_out = false;
};
// The tool's "--version", through the queue like every other run.
Task<ToolVersion> query_openclaw_version(std::string bin, std::chrono::milliseconds timeout);

}  // namespace tolva
