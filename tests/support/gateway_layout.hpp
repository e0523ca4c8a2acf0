#pragma once
// The gateway's install layout in a test's temporary HOME, made of test doubles, so that
// process control, status and the launch tasks meet what they meet on a user's machine:
//
//   ~/.tolva/node_modules/openclaw/openclaw.mjs   records how it was started (argv,
//       environment, session, open descriptors) in starts.jsonl, then becomes the fake
//       gateway (fake_gateway.mjs) scripted by gateway-script.json, logging to gateway.jsonl
//   ~/.tolva/node_modules/openclaw/package.json, dist/index.js
//   ~/.tolva/bin/openclaw   the fake command-line tool (fake_openclaw.mjs): answers.json,
//                           calls.jsonl
//   ~/.tolva/bin/node       a link to the real Node.js
//
// The files of the doubles live in the layout's private folder (dir()). Every gateway the
// layout's script started is killed when the object goes away.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "node_server.hpp"

namespace tolva::test {

namespace fs = std::filesystem;

struct GatewayLayoutOptions {
  bool package = true;                        // ~/.tolva/node_modules/openclaw
  bool legacy_package = false;                // ~/.tolva/openclaw, where older installs put it
  bool launcher = true;                       // ~/.tolva/bin/openclaw
  bool private_node = true;                   // ~/.tolva/bin/node
  std::string package_version = "2026.1.29";  // empty: package.json has no version
  std::size_t index_js_bytes = 256;
  bool gateway_exits = false;   // the script records its start and ends without listening
  bool gateway_record = false;  // tolva.json holds the installer's "gateway" record
};

class GatewayLayout {
 public:
  // Builds the layout under $HOME (a TempHome must be in place).
  explicit GatewayLayout(GatewayLayoutOptions opts = {});
  ~GatewayLayout();
  GatewayLayout(const GatewayLayout&) = delete;
  GatewayLayout& operator=(const GatewayLayout&) = delete;

  const fs::path& home() const { return home_; }
  fs::path tolva() const { return home_ / ".tolva"; }
  const fs::path& dir() const { return dir_; }

  // The fake tool's answer for runs whose arguments begin with `key` (see fake_openclaw.mjs).
  void set_cli_answer(const std::string& key, const Json& answer);
  std::vector<Json> cli_calls() const;
  // Puts a new file at ~/.tolva/bin/openclaw (another inode, as an update of the tool
  // leaves), so an answer kept from the old one is asked for again.
  void replace_launcher();
  // The fake tool as an executable `openclaw` in `folder` (for PATH look-ups), sharing this
  // layout's answers and call log.
  fs::path install_cli(const fs::path& folder) const;

  void set_gateway_script(const Json& script);
  std::vector<Json> gateway_starts() const;
  std::vector<Json> gateway_log() const;
  // SIGKILL to every gateway this layout's script started that is still running.
  void kill_gateways();

 private:
  fs::path home_;
  fs::path dir_;
};

// A fake `node` (fake_node.sh) at `path`: "--version" prints `version_output` and exits with
// `exit_code`, after `sleep_seconds`; other runs go to the real Node.js.
void write_fake_node(const fs::path& path, const std::string& version_output, int exit_code = 0,
                     double sleep_seconds = 0);

// A Node script run as a listener for one test (for instance fake_gateway.mjs on the fixed
// gateway port). It must print "PORT <n>" first; it gets a stdin pipe that closes when this
// process goes, and is killed and reaped when the object goes away.
class NodeListener {
 public:
  explicit NodeListener(std::vector<std::string> args, std::map<std::string, std::string> env = {});
  ~NodeListener();
  NodeListener(const NodeListener&) = delete;
  NodeListener& operator=(const NodeListener&) = delete;
  int port() const { return port_; }
  int pid() const { return server_.pid(); }
  void stop();

 private:
  NodeServer server_;
  int port_ = 0;
};

// The fake gateway on `port` (0: any free one), scripted by `script`, until the object goes.
std::unique_ptr<NodeListener> start_fake_gateway(int port, const Json& script, const fs::path& work_dir);

std::string real_node();
fs::path support_dir();
// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();
std::vector<Json> read_json_lines(const fs::path& path);
std::string read_text(const fs::path& path);  // "" when unreadable
void write_text(const fs::path& path, std::string_view text);
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// True while the process exists and is not a zombie.
bool process_alive(int pid);
// The process state letter from /proc ('R', 'S', 'Z', ...); nothing once it is gone.
std::optional<char> process_state(int pid);

}  // namespace tolva::test
