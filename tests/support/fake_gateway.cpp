#include "fake_gateway.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tolva {

namespace {

std::filesystem::path make_private_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "tolva-fake-gateway-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return tmpl;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

bool reap_within(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::filesystem::path FakeGateway::script_file() {
  return std::filesystem::path(TOLVA_TEST_SUPPORT_DIR) / "fake_gateway.mjs";
}

FakeGateway::FakeGateway(const Json& script, int port) : dir_(make_private_dir()) {
  const auto script_json = dir_ / "script.json";
  const auto log = dir_ / "log.jsonl";
  const auto err = dir_ / "stderr.txt";
  write_all(script_json, script.dump());
  write_all(log, "");

  // Close-on-exec everywhere, so no other child of this process holds the fake's stdin
  // open: when this process dies, the fake sees end of input and quits.
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> args = {"node", script_file().string(), "gateway", "--port", std::to_string(port),
                                   "--exit-on-stdin-close"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("FAKE_GATEWAY_SCRIPT=") || kv.starts_with("FAKE_GATEWAY_LOG=")) continue;
    env_store.emplace_back(kv);
  }
  env_store.push_back("FAKE_GATEWAY_SCRIPT=" + script_json.string());
  env_store.push_back("FAKE_GATEWAY_LOG=" + log.string());
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
  }
  pid_ = pid;
  stdin_fd_ = in_pipe[1];

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool eof = false;
  while (line.find('\n') == std::string::npos && !eof) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out_pipe[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[256];
    ssize_t r = ::read(out_pipe[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      eof = true;
    } else {
      line.append(buf, static_cast<std::size_t>(r));
    }
  }
  ::close(out_pipe[0]);
  if (line.starts_with("PORT ")) port_ = std::atoi(line.c_str() + 5);
  if (port_ <= 0) {
    stop();
    std::string detail = read_all(err);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw std::runtime_error("fake gateway did not start: " + (detail.empty() ? line : detail));
  }
}

FakeGateway::~FakeGateway() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeGateway::stop() {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!reap_within(pid_, std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }
}

std::vector<Json> FakeGateway::log() const {
  std::vector<Json> out;
  std::istringstream in(read_all(dir_ / "log.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A line being written right now may be incomplete; it is read on the next call.
    auto j = Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::vector<Json> FakeGateway::received(const std::string& method) const {
  std::vector<Json> out;
  for (auto& l : log()) {
    if (l.value("kind", "") != "in" || !l.contains("json")) continue;
    const Json& j = l["json"];
    if (!method.empty() && !(j.is_object() && j.value("method", Json()) == method)) continue;
    out.push_back(j);
  }
  return out;
}

bool FakeGateway::wait_for(const std::function<bool(const Json&)>& pred, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (auto& l : log()) {
      if (pred(l)) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json FakeGateway::wait_for_request(const std::string& method, std::chrono::milliseconds timeout) const {
  Json found;
  wait_for(
      [&](const Json& l) {
        if (l.value("kind", "") != "in" || !l.contains("json")) return false;
        const Json& j = l["json"];
        if (j.is_object() && j.value("method", Json()) == method) {
          found = j;
          return true;
        }
        return false;
      },
      timeout);
  return found;
}

// A plain HTTP/1.0 exchange over a socket: the helper must not depend on the client under
// test.
std::string FakeGateway::post(const std::string& path, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot reach the fake gateway");
  }
  std::string req = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t off = 0;
  while (off < req.size()) {
    ssize_t n = ::write(fd, req.data() + off, req.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  std::string resp;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    resp.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto pos = resp.find("\r\n\r\n");
  return pos == std::string::npos ? std::string() : resp.substr(pos + 4);
}

int FakeGateway::push(const Json& actions) {
  auto j = Json::parse(post("/__fake/push", actions.dump()), nullptr, false);
  return j.is_object() ? j.value("connections", 0) : 0;
}

int FakeGateway::close_all(int code) {
  auto j = Json::parse(post("/__fake/close", Json{{"code", code}}.dump()), nullptr, false);
  return j.is_object() ? j.value("connections", 0) : 0;
}

GatewayPortLock::GatewayPortLock(int port) {
  std::string path = "/tmp/tolva-test-port-" + std::to_string(port) + ".lock";
  fd_ = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

GatewayPortLock::~GatewayPortLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

}  // namespace tolva
