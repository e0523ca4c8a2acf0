#pragma once
// Runs tolva-driver as a child and speaks its line protocol: calls with ids, replies
// matched by id, and every event and channel line kept in arrival order.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace tolva::test {

class DriverClient {
 public:
  // `args` are the driver's flags ("--no-setup"); `env` is added to this process's
  // environment (HOME is inherited: use TempHome first).
  // `launcher`, when given, is a program with its arguments that the driver is started
  // through (its path and flags follow them), as a parent program would start it.
  explicit DriverClient(std::vector<std::string> args = {"--no-setup"}, std::map<std::string, std::string> env = {},
                        std::vector<std::string> launcher = {});
  ~DriverClient();
  DriverClient(const DriverClient&) = delete;
  DriverClient& operator=(const DriverClient&) = delete;

  // Sends one line (an id is added) and waits for its reply line.
  Json send(Json line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Shorthands: a command call; the reply's "value" on ok, else the error text in `error`.
  Json call(const std::string& cmd, Json args = Json::object(), const std::string& window = "main",
            std::chrono::milliseconds timeout = std::chrono::seconds(20));
  Json trigger(const std::string& name, Json extra = Json::object());
  Json shell_state();

  // Writes `line` exactly as given (no id added), without waiting for anything.
  void send_raw(const std::string& line) { write_line(line); }
  // Sends without waiting; the reply comes later through wait_reply.
  int send_async(Json line);
  Json wait_reply(int id, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Every output line so far (replies included), in order; parsed (keys sorted) and as sent.
  std::vector<Json> lines();
  std::vector<std::string> raw_lines();
  std::vector<Json> events(const std::string& name = "");
  // Waits until an event of that name has arrived `count` times in all.
  std::optional<Json> wait_event(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                 std::size_t count = 1);
  std::vector<Json> channel_messages(int channel);

  // Closes stdin and waits for the exit status (the driver exits when input ends).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string stderr_text();
  int pid() const { return pid_; }

 private:
  void reader();
  void err_reader();
  void write_line(const std::string& s);

  int pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int next_id_ = 1;
  std::optional<int> status_;
  std::thread reader_;
  std::thread err_reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> lines_;
  std::vector<std::string> raw_;
  std::map<int, Json> replies_;
  std::string stderr_;
  bool eof_ = false;
};

// The path of the driver binary (from TOLVA_DRIVER, set by CTest).
std::string driver_path();

}  // namespace tolva::test
