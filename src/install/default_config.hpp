#pragma once
// The gateway's default configuration, made from the template folder shipped beside the
// program.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

// Folders 0700 and everything else 0600, beneath and including `dir`; links are neither
// followed nor changed. Errors are ignored.
void restrict_config_permissions(const fs::path& dir);

// Creates ~/.openclaw from the template folder when ~/.openclaw/openclaw.json does not
// exist: copies it, fills the placeholders of openclaw.json (home folder, version, time
// stamps, a fresh access token) and tightens the permissions. `version` must already be a
// checked version text.
Result<void> init_default_config(const Result<fs::path>& resource_dir, std::string_view version);

}  // namespace tolva
