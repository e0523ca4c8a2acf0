#pragma once
// The WebSocket log: each line on standard error and in tolva-ws.log in the log folder,
// rotated like the supervision log.

#include <filesystem>
#include <string>
#include <string_view>

namespace tolva {

// The local time of day as HH:MM:SS.
std::string local_clock_hms();
// "HH:MM:SS message" to standard error, then to the file (the clock read again). Never
// fails. Lines held by the deferred forms below go out first.
void ws_log(std::string_view message);
std::filesystem::path ws_log_path();
// One line to standard error only, with the local time in front.
void ws_trace(std::string_view message);

// The same lines for the per-frame path: held, and written by ws_flush() (or by
// flush_buffered_output(), which exit runs), so that a burst of frames costs a few writes.
void ws_log_deferred(std::string_view message);
void ws_trace_deferred(std::string_view message);
void ws_flush();

}  // namespace tolva
