#pragma once
// One running instance per user: the first launch listens on a Unix socket in a private
// runtime folder; a later launch sends its arguments and working folder there and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace tolva {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The guard when this process is the first instance; nullptr when it has handed `args`
  // and `cwd` to the running one (the process should then end). The error is a folder or
  // socket that cannot be set up, or a running instance that does not answer.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& name, const std::vector<std::string>& args,
                                                         const std::string& cwd);
  ~SingleInstance();

  // Starts answering later launches; `callback` runs on the guard's own thread.
  void serve(Callback callback);

  // $XDG_RUNTIME_DIR when it is a private folder of this user, else /tmp/tolva-<uid>.
  static Result<std::filesystem::path> runtime_folder();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  int lock_fd_;
  int listen_fd_;
  int wake_fd_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
};

}  // namespace tolva
