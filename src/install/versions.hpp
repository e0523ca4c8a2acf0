#pragma once
// Gateway versions: the installed one (its tool's "--version"), the newest one (the
// storage's version file), how two are compared, and where the package of the version to
// install comes from (the maker's storage first, then GitHub's releases).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "gateway/cli_runner.hpp"
#include "install/http_client.hpp"

namespace tolva {

// What the storage's version file and GitHub's release document may be; a longer body is
// a failed read of that source.
inline constexpr std::size_t kMaxVersionFile = 64 * 1024;
inline constexpr std::size_t kMaxReleaseDocument = std::size_t(8) << 20;

// A version text fit for a path, a URL or a document: an optional "v", dotted decimal
// numbers, and optionally "-" or "+" followed by letters, digits, "." and "-"; at most
// 64 characters.
bool is_version_text(std::string_view text);

// How long the tool may take to say its version. On a loaded machine a start of the tool
// was seen to take 27 s; past this it has not answered, which says nothing of whether it is
// installed.
inline constexpr std::chrono::seconds kOpenclawVersionTimeout{60};

// The installed tool's "--version" (find_openclaw_bin): nothing when there is no tool.
Task<ToolVersion> read_openclaw_version(std::chrono::milliseconds timeout = kOpenclawVersionTimeout);
// The version alone, for callers to whom a tool that did not answer is one without a version.
Task<std::optional<std::string>> get_openclaw_version(std::chrono::milliseconds timeout = kOpenclawVersionTimeout);

// What the pages are told when the tool did not answer in time.
std::string openclaw_version_timeout_text(std::chrono::milliseconds timeout);
// The command, off the main thread: the text, or null for a tool that is missing or names
// no version; a tool that did not answer in time fails with the text above, so that a
// slow tool is never shown as a missing one.
Task<Result<Json>> openclaw_version_answer(std::chrono::milliseconds timeout);
Task<Result<Json>> get_openclaw_version_command();

// The storage's latest.txt, trimmed and without one leading "v".
Task<Result<std::string>> fetch_latest_version();
// The command: the same.
Task<Result<std::string>> check_latest_version_command();

std::vector<std::uint32_t> parse_version_numbers(std::string_view text);
// True when `latest` orders after `installed` (both lists of numbers).
bool is_newer_version(const std::vector<std::uint32_t>& latest, const std::vector<std::uint32_t>& installed);

struct GatewayRelease {
  std::string version;  // V, as the source gave it (a leading "v" may stay)
  std::string url;      // U, the package's address
};

// The storage's version file and package, else GitHub's latest release, with their
// "install-progress" events. The reason each source failed goes to standard error only.
Task<std::optional<GatewayRelease>> resolve_gateway_release(HttpClient client, std::string asset_suffix,
                                                            EventSink& events);

}  // namespace tolva
