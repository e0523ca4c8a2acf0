/*
 * Spawns a child with pipes on its stdin and stdout, then blocks until the first line of output
 * gives a port. The child's pid and the write end of its stdin are kept from the spawn until
 * stop(), which start() also uses when no port arrives. Ending goes from mild to hard: end of
 * input, SIGTERM, then SIGKILL, with the child reaped in either case.
 */
#include "node_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "test_files.hpp"

extern char** environ;

namespace tolva::test {

namespace {

// Waits for the child to end, at most `limit`; true when it was reaped.
bool reap_within(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    // ECHILD means there is no such child left to wait for, which counts as reaped.
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reads until the first newline, end of output or the deadline, whichever comes first.
std::string read_first_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  // The line may come in pieces, and a read may also bring bytes past the newline, so the result
  // can hold more than one line.
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // Zero is the deadline passing; what has been read so far is still returned.
    if (n <= 0) break;
    char buf[256];
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    line.append(buf, static_cast<std::size_t>(r));
  }
  return line;
}

}  // namespace

NodeServer::~NodeServer() { stop(); }

int NodeServer::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const std::filesystem::path& stderr_file, std::string_view failure_prefix) {
  if (pid_ > 0) throw std::logic_error("node server already started");

  // Close-on-exec everywhere, so no other child of this process holds the server's stdin
  // open: when this process dies, the server sees end of input and quits.
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    // Saved first, since the close calls may change errno.
    int err = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(err));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 lose close-on-exec, so the child keeps 0 and 1 while the original pipe
  // ends close at exec.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (!stderr_file.empty())
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> argv_store(args);
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    // An inherited "HOME=/a" has the key "HOME"; it is dropped when `env` sets HOME, so the child
    // gets one entry for it.
    if (env.count(kv.substr(0, kv.find('=')))) continue;
    env_store.push_back(std::move(kv));
  }
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = argv_store.empty() ? EINVAL
                              : ::posix_spawnp(&pid, argv_store[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  // With the parent's copy of the stdout write end closed, a script that dies early shows up as
  // end of output instead of a full wait.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    throw std::runtime_error(std::string("cannot start node: ") + std::strerror(rc));
  }
  // Set before the wait for the port, because stop() needs both members if that fails.
  pid_ = pid;
  stdin_fd_ = in_pipe[1];

  const std::string line = read_first_line(out_pipe[0], std::chrono::steady_clock::now() + std::chrono::seconds(20));
  ::close(out_pipe[0]);
  // "PORT 8123" gives 8123, as atoi stops at the newline; any other start gives 0 and counts as
  // failure.
  int port = line.starts_with("PORT ") ? std::atoi(line.c_str() + 5) : 0;
  if (port <= 0) {
    stop();
    std::string detail = stderr_file.empty() ? std::string() : read_bytes(stderr_file);
    throw std::runtime_error(std::string(failure_prefix) + (detail.empty() ? line : detail));
  }
  return port;
}

void NodeServer::stop(std::chrono::milliseconds grace) {
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
  if (pid_ > 0) {
    bool reaped = false;
    if (grace.count() > 0) {
      ::kill(pid_, SIGTERM);
      reaped = reap_within(pid_, grace);
    }
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
    // Makes a second stop() do nothing and lets start() be called again.
    pid_ = -1;
  }
}

}  // namespace tolva::test
