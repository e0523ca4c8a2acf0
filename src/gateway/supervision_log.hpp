#pragma once
// The supervision log: every step of the gateway start, stop and restart, on standard
// error and in tolva-gateway.log in Tolva's log folder, which rotates at 5 MiB.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolva {

std::filesystem::path gateway_log_path();

// "HH:MM:SS.mmm [gw] {message}" in local time, without the line feed.
std::string gateway_log_line(std::chrono::system_clock::time_point at, std::string_view message);

// Writes the line to standard error and appends it to the log file. Never fails: a log
// that cannot be written must not stop the operation it records.
void gateway_log(std::string_view message);

// A program's whole failure output as one entry: "{title}" and then the output on the lines
// below it, filtered (core/secrets.hpp). An output past 1 MiB keeps its end, where the
// final error is; the filter sees it whole, so the cut leaves no part of a secret.
void gateway_log_output(std::string_view title, std::string_view output);

}  // namespace tolva
