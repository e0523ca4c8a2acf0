#include "http_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tolva {

namespace {

std::filesystem::path make_private_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "tolva-http-fixture-XXXXXX").string();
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

// Waits for the child to end, at most `limit`; true when it was reaped.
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

HttpFixture::HttpFixture(const Json& routes) : HttpFixture(std::string_view(routes.dump())) {}

HttpFixture::HttpFixture(std::string_view routes_json) : dir_(make_private_dir()) {
  const auto routes = dir_ / "routes.json";
  const auto log = dir_ / "requests.jsonl";
  const auto err = dir_ / "stderr.txt";
  write_all(routes, routes_json);
  write_all(log, "");

  // Close-on-exec everywhere, so no other child of this process holds the server's stdin
  // open: when this process dies, the server sees end of input and quits.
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

  const std::string script = std::string(TOLVA_TEST_SUPPORT_DIR) + "/http_fixture.mjs";
  std::vector<std::string> args = {"node", script, routes.string(), "--log", log.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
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
    throw std::runtime_error("http fixture did not start: " + (detail.empty() ? line : detail));
  }
}

HttpFixture::~HttpFixture() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HttpFixture::stop() {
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

std::string HttpFixture::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpFixture::url(std::string_view path) const { return origin() + std::string(path); }

Json HttpFixture::requests() const {
  Json out = Json::array();
  std::istringstream in(read_all(dir_ / "requests.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

}  // namespace tolva
