#pragma once
// Usage statistics for the run-status page: the gateway's uptime from its /ready answer,
// and today's user messages and mean response time from its session files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

struct GatewayStats {
  std::optional<std::uint64_t> uptime_ms;
  std::uint32_t today_requests = 0;
  std::optional<double> avg_response_ms;
};
void to_json(OrderedJson& j, const GatewayStats& s);
template <>
struct Shape<GatewayStats> {
  static Json describe(ShapeBook& b) {
    return b.record("GatewayStats",
                    {field<std::optional<std::uint64_t>>("uptime_ms"), field<std::uint32_t>("today_requests"),
                     field<std::optional<double>>("avg_response_ms")});
  }
};

struct TodayScan {
  std::uint32_t user_messages = 0;
  std::optional<double> mean_response_ms;
};

// Milliseconds since the Unix epoch read from a timestamp text by fixed byte positions
// (see the definition for what passes); nothing when it cannot be read.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

// Today's (UTC) user messages and response samples in base/agents/*/sessions/*.jsonl;
// `now_ms` fixes "today".
TodayScan scan_today_sessions(const std::filesystem::path& base, std::uint64_t now_ms);
// The same figures to the last bit, read by up to `readers` threads at once (0: by
// session_scan_workers of what the listing found): the calling thread and helpers that
// `start_helper` starts, each given the function it is to run. The calling thread reads
// until no file is left, so the scan ends even when a helper starts late or never.
using StartScanHelper = std::function<void(std::function<void()>)>;
TodayScan scan_today_sessions_shared(const std::filesystem::path& base, std::uint64_t now_ms,
                                     const StartScanHelper& start_helper, std::size_t readers = 0);
// The command's scan: one job on the blocking pool, its helpers on the pool too.
Task<TodayScan> scan_today_sessions_parallel(std::filesystem::path base, std::uint64_t now_ms);
// How many read at once for `files` files of `bytes` bytes in all: one for a small scan.
std::size_t session_scan_workers(std::size_t files, std::uintmax_t bytes);
// ~/.openclaw, or the relative "~/.openclaw" without a home folder.
std::filesystem::path stats_base_folder();

// The uptime from GET <ready_url> within `timeout`; nothing on any failure.
Task<std::optional<std::uint64_t>> probe_uptime(std::string ready_url, std::chrono::milliseconds timeout);

// The command, with the endpoint given (tests point it at a fake gateway).
Task<GatewayStats> gateway_stats_from(std::string ready_url, std::chrono::milliseconds timeout,
                                      std::filesystem::path base);
Task<Result<GatewayStats>> get_gateway_stats();

}  // namespace tolva
