#pragma once
// The install layout under ~/.tolva, the move of an older layout into it, and the search
// for a Node.js runtime installed outside it.
//
//   bin/node, bin/npx                 the private runtime (unpacked into ~/.tolva)
//   bin/openclaw                      the gateway's launcher, refers to
//                                     ../node_modules/openclaw/openclaw.mjs
//   node_modules/                     NODE_PATH for the gateway
//   node_modules/openclaw/            the package: openclaw.mjs, package.json, dist/index.js
//   openclaw/                         where older installs put the package

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva {

std::filesystem::path openclaw_package_dir();
std::filesystem::path legacy_openclaw_package_dir();
// node_modules/openclaw/openclaw.mjs, the script the gateway is started with.
std::filesystem::path openclaw_script_path();
std::filesystem::path legacy_openclaw_script_path();
std::filesystem::path private_node_path();
std::filesystem::path tolva_node_modules_dir();

// Where to look besides the version managers. The defaults are the machine's; tests pass
// their own so that what happens to be installed here does not decide the outcome.
struct NodeSearch {
  std::vector<std::filesystem::path> fixed = {"/usr/local/bin/node", "/opt/homebrew/bin/node"};
  // The PATH searched last; this process's PATH when absent.
  std::optional<std::string> path_value;
};

// In order: nvm's default alias (the greatest matching version folder by bytes), the
// fixed paths, fnm's v22, then a PATH search. The first that exists, as text.
std::optional<std::string> find_system_node(const NodeSearch& search = {});

// Moves ~/.tolva/openclaw to node_modules/openclaw when only the old one exists, and points
// an old launcher at the new place. Reports on standard error only; never fails.
void migrate_openclaw_layout();

}  // namespace tolva
