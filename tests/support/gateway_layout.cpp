/*
 * Lays out test doubles under HOME and reads back what they record. The layout's constructor
 * writes the doubles' input files to a private folder, then creates the package, launcher, link
 * and config that the options ask for. The generated programs carry absolute paths to that folder,
 * so later calls steer and observe them through its files alone. A started gateway records its pid
 * there, and teardown kills by that record. The free functions supply the file, process, port and
 * polling helpers this rests on, and the listener class runs a Node script outside the layout.
 */
#include "gateway_layout.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/process.hpp"
#include "test_files.hpp"

namespace tolva::test {

namespace {

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
    // added, and the string opened again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

void write_executable(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  write_text(path, text);
  fs::permissions(path, fs::perms(0755));
}

// The script the layout puts where the gateway package's openclaw.mjs belongs.
std::string gateway_script_text(const fs::path& dir, bool exits) {
  // dump() gives a quoted and escaped JSON string, which is also a valid JavaScript literal, so a
  // path with a quote or backslash in it cannot break the generated source.
  const std::string starts = Json((dir / "starts.jsonl").string()).dump();
  const std::string script = Json((dir / "gateway-script.json").string()).dump();
  const std::string log = Json((dir / "gateway.jsonl").string()).dump();
  const std::string fake = Json((support_dir() / "fake_gateway.mjs").string()).dump();
  std::string js;
  js += "// Test double: records how process control started it, then serves as the fake gateway.\n";
  js += "import fs from 'node:fs';\n";
  js += "import { pathToFileURL } from 'node:url';\n";
  js += "const stat = fs.readFileSync('/proc/self/stat', 'utf8');\n";
  // The process name in parentheses may itself hold spaces or parentheses, so the split starts
  // after the last one. From "42 (node) S 7 42 42" f becomes S, 7, 42, 42, which puts the parent,
  // group and session ids at f[1] to f[3].
  js += "const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');\n";
  js += "const fds = {};\n";
  js += "for (const fd of fs.readdirSync('/proc/self/fd')) {\n";
  // A listed descriptor can be closed before its link is read, as the one used to list the folder
  // is; the failed readlink is skipped.
  js += "  try { fds[fd] = fs.readlinkSync('/proc/self/fd/' + fd); } catch {}\n";
  js += "}\n";
  js += "const env = {};\n";
  js += "for (const k of ['HOME', 'NODE_PATH', 'OPENCLAW_NO_RESPAWN']) env[k] = process.env[k] ?? null;\n";
  // Recorded before the script either exits or serves, and synchronously, so the line is on disk
  // even when process.exit comes next.
  js += "fs.appendFileSync(" + starts + ", JSON.stringify({ argv: process.argv.slice(1), execPath: process.execPath,\n";
  js += "  pid: process.pid, ppid: Number(f[1]), pgid: Number(f[2]), sid: Number(f[3]), env, fds }) + '\\n');\n";
  if (exits) {
    js += "process.exit(0);\n";
  } else {
    // The fake runs inside this same process, so the pid recorded above is the gateway's. The
    // import is dynamic because a static one would be hoisted and run before these variables are
    // set.
    js += "process.env.FAKE_GATEWAY_SCRIPT = " + script + ";\n";
    js += "process.env.FAKE_GATEWAY_LOG = " + log + ";\n";
    js += "await import(pathToFileURL(" + fake + ").href);\n";
  }
  return js;
}

std::string launcher_text(const fs::path& dir) {
  // exec replaces the shell, so the pid the caller started is Node's own and no shell stands
  // between them; "$@" passes the arguments on unsplit.
  return "#!/bin/sh\nFAKE_OPENCLAW_DIR=" + sh_quote(dir.string()) + " exec " + sh_quote(real_node()) + " " +
         sh_quote((support_dir() / "fake_openclaw.mjs").string()) + " \"$@\"\n";
}

void write_package(const fs::path& pkg, const fs::path& dir, const GatewayLayoutOptions& o) {
  fs::create_directories(pkg / "dist");
  write_text(pkg / "openclaw.mjs", gateway_script_text(dir, o.gateway_exits));
  Json manifest = {{"name", "openclaw"}, {"type", "module"}};
  if (!o.package_version.empty()) manifest["version"] = o.package_version;
  write_text(pkg / "package.json", manifest.dump(2));
  // The file ends up exactly index_js_bytes long and still valid JavaScript. This line is 28
  // bytes, so the default 256 adds 228 slashes, while a size below 28 cuts it short in the resize.
  std::string index = "// fake gateway entry point\n";
  while (index.size() < o.index_js_bytes) index.push_back('/');
  index.resize(o.index_js_bytes);
  write_text(pkg / "dist" / "index.js", index);
}

}  // namespace

std::string real_node() {
  // Looked up once per process and then kept, so a test that changes PATH later still gets the
  // same Node.js. If the look-up throws, nothing is kept and the next call tries again.
  static const std::string node = [] {
    auto found = find_on_path("node");
    if (!found) throw std::runtime_error("node is not on PATH");
    return fs::canonical(*found).string();
  }();
  return node;
}

fs::path support_dir() { return TOLVA_TEST_SUPPORT_DIR; }

std::string read_text(const fs::path& path) { return read_bytes(path); }

void write_text(const fs::path& path, std::string_view text) {
  // Tests may run as root, and the layout links to the real Node.js: never write through a link.
  std::error_code ec;
  // A path that does not exist yet is not a link, so new files pass.
  if (fs::is_symlink(fs::symlink_status(path, ec)))
    throw std::runtime_error("refusing to write through link " + path.string());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<Json> read_json_lines(const fs::path& path) {
  std::vector<Json> out;
  // A missing file reads as empty text and gives no lines.
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A line caught half written does not parse and is left out; a later call finds it complete.
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so a zero timeout still gets one try.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<char> process_state(int pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // Same cut as in the generated script: in "42 (a) b) S 1" the last parenthesis is at 8, so the
  // state is at 10. For a process that is gone the text is empty and nothing is found.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

bool process_alive(int pid) {
  auto s = process_state(pid);
  // A killed process stays in /proc as a zombie until its parent reaps it, and that parent need
  // not be this process, so a zombie counts as dead.
  return s && *s != 'Z' && *s != 'X';
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it was.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

GatewayLayout::GatewayLayout(GatewayLayoutOptions o) {
  const char* h = std::getenv("HOME");
  // Without this an unset HOME would leave no defined place for the layout to be built.
  if (!h || !*h) throw std::runtime_error("GatewayLayout needs HOME (use TempHome)");
  home_ = h;
  dir_ = home_ / ".fake-gateway";
  fs::create_directories(dir_);
  write_text(dir_ / "answers.json", "{}");
  write_text(dir_ / "gateway-script.json", "{}");

  if (o.package) write_package(tolva() / "node_modules" / "openclaw", dir_, o);
  if (o.legacy_package) write_package(tolva() / "openclaw", dir_, o);
  if (o.launcher) write_executable(tolva() / "bin" / "openclaw", launcher_text(dir_));
  if (o.private_node) {
    fs::create_directories(tolva() / "bin");
    // create_symlink throws if the name is taken, so a second layout with this option cannot be
    // built in the same HOME.
    fs::create_symlink(real_node(), tolva() / "bin" / "node");
  }
  if (o.gateway_record) {
    Json cfg = {{"gateway",
                 {{"version", o.package_version.empty() ? Json(nullptr) : Json(o.package_version)},
                  {"openclawBin", (tolva() / "bin" / "openclaw").string()},
                  {"initializedAt", "2026-01-29T00:00:00Z"}}}};
    fs::create_directories(tolva());
    write_text(tolva() / "tolva.json", cfg.dump(2));
  }
}

// Ends processes only; the files stay in HOME.
GatewayLayout::~GatewayLayout() { kill_gateways(); }

void GatewayLayout::set_cli_answer(const std::string& key, const Json& answer) {
  Json all = Json::parse(read_text(dir_ / "answers.json"), nullptr, false);
  // An unreadable or damaged file starts over as an empty object; otherwise the other keys are
  // kept.
  if (!all.is_object()) all = Json::object();
  all[key] = answer;
  write_text(dir_ / "answers.json", all.dump(2));
}

void GatewayLayout::replace_launcher() {
  const fs::path bin = tolva() / "bin" / "openclaw";
  // Written beside the old file and then renamed over it, so the path holds a complete launcher at
  // every moment.
  write_executable(bin.string() + ".new", launcher_text(dir_));
  fs::rename(bin.string() + ".new", bin);
}

std::vector<Json> GatewayLayout::cli_calls() const { return read_json_lines(dir_ / "calls.jsonl"); }

fs::path GatewayLayout::install_cli(const fs::path& folder) const {
  auto p = folder / "openclaw";
  write_executable(p, launcher_text(dir_));
  return p;
}

void GatewayLayout::set_gateway_script(const Json& script) { write_text(dir_ / "gateway-script.json", script.dump(2)); }

std::vector<Json> GatewayLayout::gateway_starts() const { return read_json_lines(dir_ / "starts.jsonl"); }

std::vector<Json> GatewayLayout::gateway_log() const { return read_json_lines(dir_ / "gateway.jsonl"); }

void GatewayLayout::kill_gateways() {
  for (const auto& s : gateway_starts()) {
    int pid = s.value("pid", 0);
    // kill() takes 0 and negative numbers as process groups, so a record without a usable pid must
    // not reach it.
    if (pid <= 0) continue;
    // Only a process that still runs this layout's script: the pid may have been reused.
    std::string cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
    // A process that has ended has no command line to read and is skipped here as well.
    if (cmdline.find(tolva().string()) == std::string::npos) continue;
    ::kill(pid, SIGKILL);
    // SIGKILL takes effect a little later; waiting, for at most five seconds, lets callers reuse
    // the port and files.
    wait_until([pid] { return !process_alive(pid); }, std::chrono::seconds(5));
  }
}

void write_fake_node(const fs::path& path, const std::string& version_output, int exit_code, double sleep_seconds) {
  fs::create_directories(path.parent_path());
  write_executable(path, read_text(support_dir() / "fake_node.sh"));
  // The suffix is added to the full name rather than replacing an extension, so node-22.1 gets
  // node-22.1.version.
  auto side = [&](const char* ext) { return fs::path(path.string() + ext); };
  write_text(side(".version"), version_output);
  write_text(side(".exit"), std::to_string(exit_code));
  if (sleep_seconds > 0) write_text(side(".sleep"), std::to_string(sleep_seconds));
  write_text(side(".real"), real_node());
}

NodeListener::NodeListener(std::vector<std::string> args, std::map<std::string, std::string> env) {
  args.insert(args.begin(), real_node());
  port_ = server_.start(args, env, {}, "listener did not start: ");
}

NodeListener::~NodeListener() { stop(); }

// SIGKILL at once: no test needs a listener to shut down cleanly, and teardown stays quick.
void NodeListener::stop() { server_.stop(std::chrono::milliseconds(0)); }

std::unique_ptr<NodeListener> start_fake_gateway(int port, const Json& script, const fs::path& work_dir) {
  fs::create_directories(work_dir);
  // The port in the name keeps the scripts of listeners on different ports apart when they share
  // work_dir; their log file is the same one.
  auto script_path = work_dir / ("listener-script-" + std::to_string(port) + ".json");
  write_text(script_path, script.dump(2));
  return std::make_unique<NodeListener>(
      std::vector<std::string>{(support_dir() / "fake_gateway.mjs").string(), "gateway", "--port", std::to_string(port),
                               "--exit-on-stdin-close"},
      std::map<std::string, std::string>{{"FAKE_GATEWAY_SCRIPT", script_path.string()},
                                         {"FAKE_GATEWAY_LOG", (work_dir / "listener.jsonl").string()}});
}

}  // namespace tolva::test
