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
// fails.
void ws_log(std::string_view message);
std::filesystem::path ws_log_path();
// One line to standard error only, with the local time in front.
void ws_trace(std::string_view message);

}  // namespace tolva
