/*
 * Runs the driver program as a child process and talks to it in lines of JSON over pipes. Requests
 * get a number and go to its standard input; one thread sorts the output lines into a full history
 * and a table of replies by number, another collects standard error. The waiting methods sleep on
 * a condition variable that the output thread signals, and one mutex guards what the threads
 * share. Closing the child's input is the request to end, after which the child is reaped and the
 * threads are joined.
 */
#include "driver_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tolva::test {

std::string driver_path() {
  const char* p = std::getenv("TOLVA_DRIVER");
  if (!p || !*p) throw std::runtime_error("TOLVA_DRIVER is not set (run the tests through ctest)");
  return p;
}

// Starts the child with `launcher`, the driver and `args` as one command line. With a launcher,
// its first word must be a path, since execve does not search PATH.
DriverClient::DriverClient(std::vector<std::string> args, std::map<std::string, std::string> env,
                           std::vector<std::string> launcher) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  std::string bin = driver_path();
  std::vector<std::string> argv_s = std::move(launcher);
  argv_s.push_back(bin);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // An inherited variable that `env` also sets is dropped, so the child sees a single value:
    // {"HOME": "/tmp/t"} replaces the caller's HOME.
    if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
    env_s.push_back(kv);
  }
  for (auto& [k, v] : env) env_s.push_back(k + "=" + v);
  // The pointers lead into the strings above, so they are taken once both lists are complete; a
  // later push_back could move the strings. All of it happens before fork, as allocating in the
  // child of a threaded process could deadlock.
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // The copies made by dup2 lose the close-on-exec flag, while the original pipe ends close at
    // execve.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers inherited from the test; `finish` then
    // reports 127.
    _exit(127);
  }
  // The parent must drop the child's ends, or its readers would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  reader_ = std::thread([this] { reader(); });
  err_reader_ = std::thread([this] { err_reader(); });
}

// Closes the input, waits up to 100 × 20 ms = 2 s for an exit, then kills. If `finish` has already
// reaped the child, no second wait is made. The output pipes are closed after the joins, as the
// threads still read from them.
DriverClient::~DriverClient() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  if (!status_ && pid_ > 0) {
    // Give it a moment to end on its own, then make sure.
    for (int i = 0; i < 100; ++i) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      usleep(20000);
    }
    if (!status_) {
      kill(pid_, SIGKILL);
      int st;
      waitpid(pid_, &st, 0);
      status_ = st;
    }
  }
  if (reader_.joinable()) reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  close(out_fd_);
  close(err_fd_);
}

// Cuts the output into lines, whatever the chunks: a line split over two reads stays in `buf`
// until its newline comes. A line that is not JSON is kept as {"unparsed": line}.
void DriverClient::reader() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(out_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, pos);
      buf.erase(0, pos + 1);
      auto j = Json::parse(line, nullptr, false);
      std::lock_guard lk(mu_);
      if (j.is_discarded()) j = Json{{"unparsed", line}};
      lines_.push_back(j);
      raw_.push_back(line);
      // A reply has both an integer "id" and "ok"; other lines are found through the history.
      if (j.contains("id") && j["id"].is_number_integer() && j.contains("ok")) replies_[j["id"].get<int>()] = j;
      cv_.notify_all();
    }
  }
  std::lock_guard lk(mu_);
  // Wakes waiters at end of output, so a crashed driver fails a test at once and not after the
  // timeout.
  eof_ = true;
  cv_.notify_all();
}

// Keeps draining standard error, so the driver cannot block on a full pipe.
void DriverClient::err_reader() {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(err_fd_, chunk, sizeof chunk);
    if (n <= 0) break;
    std::lock_guard lk(mu_);
    stderr_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A pipe may take part of a line, so the rest is written in further rounds.
void DriverClient::write_line(const std::string& s) {
  std::string line = s + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left) {
    ssize_t n = write(in_fd_, p, left);
    if (n <= 0) throw std::runtime_error("driver stdin closed");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Returns at once with the number to pass to `wait_reply`. The lock covers the counter alone, so
// output is still taken in while the write blocks.
int DriverClient::send_async(Json line) {
  int id;
  {
    std::lock_guard lk(mu_);
    id = next_id_++;
  }
  line["id"] = id;
  write_line(line.dump());
  return id;
}

// A reply that came earlier is returned immediately, and it stays in the table, so the same id can
// be asked for again. Timeout or end of output without a reply throws, with the driver's standard
// error in the message.
Json DriverClient::wait_reply(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, timeout, [&] { return replies_.count(id) || eof_; }) || !replies_.count(id)) {
    throw std::runtime_error("no reply for id " + std::to_string(id) + "; stderr: " + stderr_);
  }
  return replies_[id];
}

Json DriverClient::send(Json line, std::chrono::milliseconds timeout) {
  return wait_reply(send_async(std::move(line)), timeout);
}

Json DriverClient::call(const std::string& cmd, Json args, const std::string& window,
                        std::chrono::milliseconds timeout) {
  return send(Json{{"cmd", cmd}, {"args", std::move(args)}, {"window", window}}, timeout);
}

Json DriverClient::trigger(const std::string& name, Json extra) {
  extra["trigger"] = name;
  return send(std::move(extra));
}

Json DriverClient::shell_state() { return send(Json{{"query", "shell"}})["value"]; }

std::vector<Json> DriverClient::lines() {
  std::lock_guard lk(mu_);
  return lines_;
}

std::vector<std::string> DriverClient::raw_lines() {
  std::lock_guard lk(mu_);
  return raw_;
}

std::vector<Json> DriverClient::events(const std::string& name) {
  std::lock_guard lk(mu_);
  std::vector<Json> out;
  for (auto& l : lines_) {
    if (l.contains("event") && (name.empty() || l["event"] == name)) out.push_back(l);
  }
  return out;
}

// Finds the `count`-th event of that name in the whole history, including those before the call:
// with `count` 2 and one already seen, the next one ends the wait. Gives nullopt on timeout or end
// of output.
std::optional<Json> DriverClient::wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                             std::size_t count) {
  std::unique_lock lk(mu_);
  std::optional<Json> found;
  cv_.wait_for(lk, timeout, [&] {
    std::size_t seen = 0;
    for (auto& l : lines_) {
      if (l.contains("event") && l["event"] == name && ++seen == count) {
        found = l;
        return true;
      }
    }
    return eof_;
  });
  return found;
}

std::vector<Json> DriverClient::channel_messages(int channel) {
  std::lock_guard lk(mu_);
  std::vector<Json> out;
  for (auto& l : lines_) {
    if (l.contains("channel") && l["channel"] == channel) out.push_back(l["message"]);
  }
  return out;
}

// Returns the child's exit code, or -1 if a signal ended it or it had to be killed at the timeout.
int DriverClient::finish(std::chrono::milliseconds timeout) {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = st;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      status_ = st;
      return -1;
    }
    usleep(10000);
  }
  // After the joins all output has been read, so the line and event lists are final.
  if (reader_.joinable()) reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

std::string DriverClient::stderr_text() {
  std::lock_guard lk(mu_);
  return stderr_;
}

}  // namespace tolva::test
