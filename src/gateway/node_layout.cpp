/*
 * Computes the paths of the install tree, searches for a Node.js outside it and brings an older
 * tree into the present shape. Nothing is cached: each search looks at the disk again.
 * spawn_gateway_process runs migrate_openclaw_layout before it looks for the script, so a package
 * in the old place is found after the move, and it turns to find_system_node when the private
 * runtime is missing.
 */
#include "gateway/node_layout.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "local/paths.hpp"
#include "core/diagnostics.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

// Both are relative to bin/, where the launcher lies. The new text does not contain the old one,
// so replaced text is never matched again.
constexpr std::string_view kLegacyScriptRef = "../openclaw/openclaw.mjs";
constexpr std::string_view kScriptRef = "../node_modules/openclaw/openclaw.mjs";

void diag(const std::string& line) { write_stderr_line(line); }

std::optional<fs::path> nvm_default_node(const fs::path& home) {
  fs::path nvm_dir;
  const char* env = std::getenv("NVM_DIR");
  if (env && is_valid_utf8(env))
    nvm_dir = env;
  else
    nvm_dir = home / ".nvm";

  auto alias_text = read_text_file(nvm_dir / "alias" / "default");
  if (!alias_text) return std::nullopt;
  // An alias file holding 22 gives the prefix v22, which fits both v22.9.0 and v22.11.0; the byte
  // order below then picks v22.9.0, because 9 sorts after 1.
  const std::string prefix = "v" + std::string(trim(*alias_text));

  std::error_code ec;
  fs::directory_iterator it(nvm_dir / "versions" / "node", ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = path_text(it->path().filename());
    if (!starts_with(name, prefix)) continue;
    auto node = it->path() / "bin" / "node";
    if (path_exists(node)) kept.push_back(std::move(node));
  }
  if (kept.empty()) return std::nullopt;
  // By bytes, not by version: the alias names a line, and the folders are what nvm made.
  return *std::max_element(kept.begin(), kept.end());
}

}  // namespace

fs::path openclaw_package_dir() { return tolva_dir() / "node_modules" / "openclaw"; }
fs::path legacy_openclaw_package_dir() { return tolva_dir() / "openclaw"; }
fs::path openclaw_script_path() { return openclaw_package_dir() / "openclaw.mjs"; }
fs::path legacy_openclaw_script_path() { return legacy_openclaw_package_dir() / "openclaw.mjs"; }
fs::path private_node_path() { return tolva_dir() / "bin" / "node"; }
fs::path tolva_node_modules_dir() { return tolva_dir() / "node_modules"; }

// Checks that a candidate exists, not its version or whether it runs. An nvm hit is put in front
// of the fixed paths, and PATH is searched when no candidate exists.
std::optional<std::string> find_system_node(const NodeSearch& search) {
  std::vector<fs::path> candidates = search.fixed;
  if (auto home = home_dir()) {
    if (auto nvm = nvm_default_node(*home)) candidates.insert(candidates.begin(), *nvm);
    candidates.push_back(*home / ".local" / "share" / "fnm" / "node-versions" / "v22" / "installation" / "bin" /
                         "node");
  }
  for (const auto& c : candidates)
    if (path_exists(c)) return path_text(c);

  std::optional<fs::path> found = search.path_value ? find_on_path("node", std::string_view(*search.path_value))
                                                    : find_on_path("node");
  if (!found) return std::nullopt;
  std::string text(trim(path_text(*found)));
  if (text.empty()) return std::nullopt;
  return text;
}

void migrate_openclaw_layout() {
  const fs::path legacy = legacy_openclaw_package_dir();
  const fs::path current = openclaw_package_dir();
  // A package already in the new place is never overwritten. The parent folder is made first
  // because rename needs it.
  if (path_exists(legacy) && !path_exists(current)) {
    (void)create_dirs(current.parent_path());
    std::error_code ec;
    fs::rename(legacy, current, ec);
    if (!ec)
      diag("info: migrated openclaw: " + path_text(legacy) + " -> " + path_text(current));
    else
      diag("warning: migrate openclaw failed: " + os_error_text(ec.value()));
  }

  const fs::path bin_dir = tolva_dir() / "bin";
  const fs::path shim = openclaw_shim_path();
  std::error_code ec;
  if (!fs::is_directory(bin_dir, ec) || !fs::is_regular_file(shim, ec)) return;
  auto text = read_text_file(shim);
  if (!text) return;
  // A launcher without the old path, or with the new one already, is left alone, so a second run
  // changes nothing.
  if (text->find(kLegacyScriptRef) == std::string::npos || text->find(kScriptRef) != std::string::npos) return;

  std::string fixed;
  // The old reference has 24 characters and the new one 37, so the 16 spare bytes cover the 13
  // that one replacement adds.
  fixed.reserve(text->size() + 16);
  std::size_t pos = 0;
  for (;;) {
    auto hit = text->find(kLegacyScriptRef, pos);
    if (hit == std::string::npos) break;
    fixed.append(*text, pos, hit - pos);
    fixed.append(kScriptRef);
    pos = hit + kLegacyScriptRef.size();
  }
  fixed.append(*text, pos);

  // Atomic, so a launcher cut short by a crash never replaces a working one.
  if (auto w = write_file_atomic(shim, fixed, fs::perms(0755)); !w) {
    diag("warning: rewrite openclaw shim failed: " + w.error());
    return;
  }
  (void)::chmod(shim.c_str(), 0755);
  diag("info: fixed openclaw shim path: " + path_text(shim));
}

}  // namespace tolva
