#pragma once
// Where the installer downloads from, and what it expects the runtime archive to be. Each
// address is a build setting (-D on the compiler line) that TOLVA_<NAME>_URL replaces at
// run time, so a test or a user can point the installer at another server.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// The maker's download storage, the same base the updater's first endpoint uses; the
// installer reads <base>/openclaw/latest.txt, <base>/openclaw/openclaw-<version>-<suffix>
// and <base>/node-runtime/... (TOLVA_DOWNLOAD_URL).
std::string download_base_url();
// <download base>/openclaw.
std::string openclaw_storage_base();
// GitHub's REST API (TOLVA_GITHUB_API_URL).
std::string github_api_url();
// The Node.js distribution site (TOLVA_NODEJS_DIST_URL).
std::string nodejs_dist_url();

inline constexpr std::string_view kNodeRuntimeVersion = "24.0.2";
inline constexpr std::string_view kGithubReleaseRepo = "morwent/openclaw";

// The SHA-256 (lower-case hex) the runtime archive of `platform` must have: the build's
// pin for the official 24.0.2 archives, replaced by TOLVA_NODE_RUNTIME_SHA256 for a server
// that holds another build. Nothing for a platform without a pin.
std::optional<std::string> pinned_node_runtime_sha256(std::string_view platform);

// The application's resource folder, which holds the gateway's configuration template:
// <prefix>/share/tolva/resources beside an installed program, else the source tree's.
std::filesystem::path application_resource_dir();

}  // namespace tolva
