#pragma once
// A Node script run as a loopback server for one test. The script announces itself with a
// first line "PORT <n>" on stdout. It is given a stdin pipe that stays open for as long as
// this process holds it, so the script can quit on end of input when a test dies without
// stopping it.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::test {

class NodeServer {
 public:
  NodeServer() = default;
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // Runs `argv` (argv[0] without a slash is looked up on PATH) with this process's
  // environment, where `env` adds or replaces variables, and stderr written to
  // `stderr_file` (empty: shared with this process). Waits up to 20 s for the announced
  // port and returns it. Otherwise stops the script and throws std::runtime_error with
  // `failure_prefix` and what the script wrote on stderr, or else what it printed.
  int start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& stderr_file, std::string_view failure_prefix);

  // Closes the script's stdin, asks it to end with SIGTERM and reaps it, with SIGKILL once
  // `grace` has passed (a zero grace: SIGKILL at once). Nothing to do once stopped.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  // -1 when not running.
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int stdin_fd_ = -1;
};

}  // namespace tolva::test
