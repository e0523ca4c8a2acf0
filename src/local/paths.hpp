#pragma once
// Where things are on the user's machine. None of these functions creates anything.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

// HOME when set (even when empty), else USERPROFILE, else nothing.
std::optional<fs::path> home_dir();
// ~/.tolva, or ./.tolva without a home folder.
fs::path tolva_dir();
// ~/.tolva/bin/openclaw, the launcher the installer places.
fs::path openclaw_shim_path();
fs::path tolva_config_path();
// Creates ~/.tolva (0700 when this call creates it, whatever the umask) and its parents.
// Every writer under ~/.tolva calls it first, so the folder is private whoever comes first.
// The error is the operating system's description.
Result<void> ensure_tolva_dir();

// The launcher when it exists, else the first PATH entry (trimmed, empty ones skipped)
// holding an "openclaw"; the path as built, not resolved.
std::optional<std::string> find_openclaw_bin();

// The gateway's configuration file as its tool reports it ("config file"), else
// ~/.openclaw/openclaw.json; "~/" is expanded when a home folder is known. Never fails.
// The tool gets `timeout` to answer: a hung tool must not hold the caller for ever.
//
// The tool takes seconds to answer, and its answer depends only on the tool and the
// process's environment, so it is asked once and the answer kept: it is asked again only
// when the tool's file is another (its path, device, inode, size, modification or change
// time differ), the environment differs, or the path it gave does not exist (any more). Callers that
// arrive while it is being asked wait for that answer instead of asking too. A run that
// timed out or could not start is not kept.
Task<std::string> resolve_openclaw_config_path(std::string bin,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The path in the output of "config file": the last line that is an absolute path (or
// begins "~/"), trimmed. The tool prints a "Config warnings" box before the path when the
// configuration has a stale plug-in entry. Output of one line that is no absolute path is
// taken as it is; anything else gives nothing.
std::optional<std::string> config_path_from_output(std::string_view out);

// Tolva's log folder: $XDG_STATE_HOME/Tolva, else ~/.local/state/Tolva; /tmp/openclaw
// without a home folder.
fs::path tolva_log_dir();

// "~/x" → <home>/x when a home folder is known; otherwise the text unchanged.
std::string expand_home_text(std::string_view text);

}  // namespace tolva
