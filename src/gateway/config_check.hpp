#pragma once
// Whether the gateway can read its configuration file. A gateway that cannot read it never
// comes up, so the status names the file and the reason, and a start stops at once with
// the same text instead of waiting minutes for a gateway that will not listen.

#include <filesystem>
#include <optional>
#include <string>

namespace tolva {

namespace fs = std::filesystem;

// The file the gateway started by this program reads: ~/.openclaw/openclaw.json. Nothing
// without a home folder, or when the environment points the gateway at another file
// (OPENCLAW_CONFIG_PATH, OPENCLAW_STATE_DIR): which file that is, is then the gateway's
// own rule.
std::optional<fs::path> gateway_config_file();

// What keeps the gateway from reading `path`, in the user's words and naming the file, or
// nothing. Only what is sure counts: a missing file is fine (the gateway starts without
// one), and so is every text the gateway's own reader takes (JSON5: comments, trailing
// commas, unquoted member names, single quotes, hexadecimal numbers).
std::optional<std::string> config_file_problem(const fs::path& path);

// For the status and for a start, which both ask about the file the gateway will read;
// nothing where that file is not this program's to judge.
std::optional<std::string> gateway_config_problem();

}  // namespace tolva
