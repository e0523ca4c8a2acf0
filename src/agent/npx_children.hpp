#pragma once
// What the outside installers run through npx share: where npx is, the npm mirror every
// npx child is pointed at, the answers fed to their prompts, and the budgets that keep a
// stuck installer from holding a command for ever.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// "y" and a line feed, five times: installers ask at most that many questions, and then
// see the end of their input.
inline constexpr std::string_view kInstallerAnswers = "y\ny\ny\ny\ny\n";

// The npm registry mirror every npx child uses (TOLVA_NPM_REGISTRY_URL replaces it).
std::string npm_registry_url();

// The parts of the machine the npx commands consult, injectable so that tests decide what
// is installed rather than this machine.
struct NpxSetup {
  std::function<std::optional<std::string>()> find_node;  // a Node.js outside ~/.tolva
  std::string registry;
  // Probed in order for a python3 the channel installers may write with.
  std::vector<std::string> python_candidates;
  // A channel installer waits for the user to scan a QR code; a skill installer only
  // downloads. Past these the child's process group is killed.
  std::chrono::milliseconds channel_install_timeout{std::chrono::minutes(30)};
  std::chrono::milliseconds skill_install_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds short_run_timeout{std::chrono::minutes(2)};  // login, uninstall
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(10)};
  // How long output is still read after an installer exits (a background child it left
  // may keep the pipes open).
  std::chrono::milliseconds exit_grace{std::chrono::seconds(2)};
};
NpxSetup default_npx_setup();

// The PATH value as text: empty when unset or not valid UTF-8.
std::string path_variable_text();

// How the last step searches PATH: the skill client takes the first entry (trimmed, empty
// ones skipped) holding an "npx"; the channel installers the first executable one.
enum class NpxPathSearch { TrimmedEntries, Executable };

// ~/.tolva/bin/npx, else npx beside the system Node.js, else the PATH search; each only
// when it exists, links followed.
std::optional<std::string> find_npx(const NpxSetup& setup, NpxPathSearch search = NpxPathSearch::TrimmedEntries);

// The PATH for the skill client's children: ~/.tolva/bin in front unless the PATH text
// already holds it anywhere.
std::string npx_search_path();

// The variables the skill client's children get on top of the application's environment;
// `installing` adds the terminal settings of an installation run.
std::map<std::string, std::optional<std::string>> skill_child_env(const NpxSetup& setup, bool installing);

// Slugs that land on the skill client's command line: not empty and no leading "-" (an
// option to the client); the rest is passed as one argument, whatever it holds.
bool is_acceptable_skill_slug(std::string_view slug);

}  // namespace tolva
