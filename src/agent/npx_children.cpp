/*
 * Finds the npx program and prepares what its children run with. find_npx tries fixed places
 * before PATH, while skill_child_env builds the variables, taking its PATH from npx_search_path.
 * Nothing is cached here: PATH is read from the environment again on each call that needs it.
 */
#include "agent/npx_children.hpp"

#include <cstdlib>

#include "core/files.hpp"
#include "core/process.hpp"
#include "core/service_urls.hpp"
#include "core/text.hpp"
#include "gateway/node_layout.hpp"
#include "local/paths.hpp"

// A build may name another mirror with -DTOLVA_NPM_REGISTRY_URL_DEFAULT="https://...".
#ifndef TOLVA_NPM_REGISTRY_URL_DEFAULT
#define TOLVA_NPM_REGISTRY_URL_DEFAULT "https://registry.npmmirror.com"
#endif

namespace tolva {

std::string npm_registry_url() { return service_url("NPM_REGISTRY", TOLVA_NPM_REGISTRY_URL_DEFAULT); }

NpxSetup default_npx_setup() {
  NpxSetup s;
  // Wrapped in a lambda, so Node.js is looked up when find_npx asks, not when the setup is built.
  s.find_node = [] { return find_system_node(); };
  s.registry = npm_registry_url();
  s.python_candidates = {"/usr/local/bin/python3", "/opt/homebrew/bin/python3", "/usr/bin/python3"};
  return s;
}

std::string path_variable_text() {
  const char* raw = std::getenv("PATH");
  if (!raw || !is_valid_utf8(raw)) return {};
  return raw;
}

std::optional<std::string> find_npx(const NpxSetup& setup, NpxPathSearch search) {
  const fs::path own = tolva_dir() / "bin" / "npx";
  if (path_exists(own)) return path_text(own);
  // Calling an empty std::function would throw, so a setup without find_node skips this step.
  if (setup.find_node) {
    if (auto node = setup.find_node()) {
      // A node at /opt/x/bin/node gives /opt/x/bin/npx; if that does not exist, the PATH search
      // still follows.
      const fs::path beside = fs::path(*node).parent_path() / "npx";
      if (path_exists(beside)) return path_text(beside);
    }
  }
  if (search == NpxPathSearch::Executable) {
    if (auto found = find_on_path("npx")) return path_text(*found);
    return std::nullopt;
  }
  const std::string path = path_variable_text();
  std::string_view rest = path;
  while (true) {
    const auto colon = rest.find(':');
    // Without a colon left, substr takes the whole rest, so the last entry is tried too: "/a: /b"
    // gives "/a", then "/b".
    const auto piece = trim(rest.substr(0, colon));
    if (!piece.empty()) {
      const fs::path cand = fs::path(std::string(piece)) / "npx";
      if (path_exists(cand)) return path_text(cand);
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would never end.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string npx_search_path() {
  const std::string bin = path_text(tolva_dir() / "bin");
  const std::string path = path_variable_text();
  if (path.find(bin) != std::string::npos) return path;
  return bin + ":" + path;
}

std::map<std::string, std::optional<std::string>> skill_child_env(const NpxSetup& setup, bool installing) {
  std::map<std::string, std::optional<std::string>> env = {
      {"PATH", npx_search_path()},
      {"FORCE_COLOR", "0"},
      {"NO_COLOR", "1"},
      {"npm_config_registry", setup.registry},
  };
  // Otherwise these four stay out of the map, and the child keeps the application's own values.
  if (installing) {
    env["CI"] = "false";
    env["TERM"] = "dumb";
    env["COLUMNS"] = "100";
    env["LINES"] = "40";
  }
  return env;
}

bool is_acceptable_skill_slug(std::string_view slug) {
  // The slug always travels as one argument of its own, so blanks inside it are the
  // skill's name (a folder "a b"), not a way to add arguments.
  return !slug.empty() && slug.front() != '-';
}

}  // namespace tolva
