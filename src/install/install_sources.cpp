/*
 * Settles where downloads come from, which checksum the runtime archive must have and where the
 * resource folder lies. Each address starts from a build default and loses its trailing slashes,
 * so a path such as "/openclaw" can be appended without doubling one. Nothing is cached: every
 * call works its answer out again.
 */
#include "install/install_sources.hpp"

#include <cstdlib>

#include "core/service_urls.hpp"
#include "core/text.hpp"

#ifndef TOLVA_DOWNLOAD_URL_DEFAULT
#define TOLVA_DOWNLOAD_URL_DEFAULT "https://download.tolva.invalid"
#endif
#ifndef TOLVA_GITHUB_API_URL_DEFAULT
#define TOLVA_GITHUB_API_URL_DEFAULT "https://api.github.com"
#endif
#ifndef TOLVA_NODEJS_DIST_URL_DEFAULT
#define TOLVA_NODEJS_DIST_URL_DEFAULT "https://nodejs.org"
#endif
// The official node-v24.0.2-<platform>.tar.gz archives.
#ifndef TOLVA_NODE_RUNTIME_SHA256_LINUX_X64
#define TOLVA_NODE_RUNTIME_SHA256_LINUX_X64 "0a44c1982b14ad2c67ae0d8ec26934d99e43a55c11880459f44a76757775c8fa"
#endif
#ifndef TOLVA_NODE_RUNTIME_SHA256_LINUX_ARM64
#define TOLVA_NODE_RUNTIME_SHA256_LINUX_ARM64 "78e02e66ea58612b6c84e349c9879333a3a83f51d8127f2593550a4d9a5c5c1a"
#endif

namespace tolva {

namespace {}  // namespace

std::string download_base_url() {
  return without_trailing_slashes(service_url("DOWNLOAD", TOLVA_DOWNLOAD_URL_DEFAULT));
}

std::string openclaw_storage_base() { return download_base_url() + "/openclaw"; }

std::string github_api_url() {
  return without_trailing_slashes(service_url("GITHUB_API", TOLVA_GITHUB_API_URL_DEFAULT));
}

std::string nodejs_dist_url() {
  return without_trailing_slashes(service_url("NODEJS_DIST", TOLVA_NODEJS_DIST_URL_DEFAULT));
}

std::optional<std::string> pinned_node_runtime_sha256(std::string_view platform) {
  // A non-empty variable wins for any platform, even one without a pin; an empty one counts as
  // unset.
  if (const char* v = std::getenv("TOLVA_NODE_RUNTIME_SHA256"); v && *v) return std::string(v);
  if (platform == "linux-x64") return std::string(TOLVA_NODE_RUNTIME_SHA256_LINUX_X64);
  if (platform == "linux-arm64") return std::string(TOLVA_NODE_RUNTIME_SHA256_LINUX_ARM64);
  return std::nullopt;
}

std::filesystem::path application_resource_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two levels up from the running binary: /usr/bin/tolva gives /usr/share/tolva/resources.
    auto installed = exe.parent_path().parent_path() / "share" / "tolva" / "resources";
    if (std::filesystem::is_directory(installed, ec)) return installed;
  }
  // Reached when the link cannot be read or no such folder exists, as when run from a build tree.
  return std::filesystem::path(TOLVA_RESOURCE_DIR);
}

}  // namespace tolva
