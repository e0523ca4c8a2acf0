/*
 * Decides which process is first by an exclusive lock on a file, and links later launches to it
 * over a Unix socket beside that file. acquire() either keeps the lock and a listening socket, or
 * sends its arguments as one line of JSON and waits for the line "ok". serve() then starts a
 * thread that takes connections one at a time and passes each accepted request to the callback.
 * The destructor wakes and joins that thread before it closes the descriptors.
 */
#include "gtk/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/files.hpp"
#include "core/json.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

std::string errno_text(const char* what) { return std::string(what) + ": " + os_error_text(errno); }

// A folder only this user can enter: owned by us, no access for group or others, not a
// link. Someone else's folder (or a link planted in /tmp) would let them answer in our
// place or read the arguments.
bool private_folder(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  // Mode 0700 passes, as 0700 & 077 is 0; mode 0750 leaves 050 and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto text = path.string();
  // The terminating zero must fit too: with the 108-byte sun_path of Linux, the longest path
  // accepted has 107 bytes.
  if (text.size() >= sizeof addr.sun_path) return fail("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would by default end the
    // process. send() may take only part of the data, so off moves on by what it took.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// One line, at most kMaxMessage bytes, within the time-out.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buf[4096];
  while (out.size() <= kMaxMessage) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll() reads a negative time-out as no limit, so an expired deadline must end here.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
    // Data after the newline is dropped. A peer that closes before sending one gives nullopt
    // above, not a partial line.
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

Result<void> hand_over(const fs::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  TOLVA_ASSIGN(auto addr, socket_address(socket_path));
  // The first instance may hold the lock but not listen yet: try for a few seconds.
  auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      Json msg{{"args", args}, {"cwd", cwd}};
      bool sent = send_all(fd, compact(msg) + "\n");
      auto answer = sent ? read_line(fd, std::chrono::duration_cast<std::chrono::milliseconds>(kAnswerTimeout))
                         : std::nullopt;
      ::close(fd);
      if (answer && *answer == "ok") return {};
      // There is no second try once connected: the request may already have been taken, and
      // sending it again could run it twice.
      return fail("the running instance did not answer");
    }
    int err = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline)
      return fail("cannot reach the running instance: " + os_error_text(err));
    ::usleep(50 * 1000);
  }
}

}  // namespace

Result<fs::path> SingleInstance::runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && private_folder(xdg)) return fs::path(xdg);
  fs::path dir = "/tmp/tolva-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(("mkdir " + dir.string()).c_str()));
  // EEXIST is accepted above because later launches find the folder in place, so its owner and
  // mode are checked here in either case.
  if (!private_folder(dir)) return fail(dir.string() + " is not a private folder of this user");
  return dir;
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& name,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd) {
  TOLVA_ASSIGN(fs::path dir, runtime_folder());
  fs::path lock_path = dir / (name + ".lock");
  fs::path socket_path = dir / (name + ".sock");

  // O_CLOEXEC matters for the lock itself: a program started from this process would otherwise
  // inherit the descriptor and could keep the lock held after this process ends.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text(("open " + lock_path.string()).c_str()));
  // The lock says who is first; it goes with the process, however that ends.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return fail("flock: " + os_error_text(err));
    TOLVA_TRY(hand_over(socket_path, args, cwd));
    return std::unique_ptr<SingleInstance>();
  }

  TOLVA_ASSIGN(auto addr, socket_address(socket_path));
  // A socket left by an instance that ended without cleaning up.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::close(lock_fd);
    return fail(errno_text("socket"));
  }
  // bind() creates the socket file under the umask, here 0777 & ~077 = 0700. The umask belongs to
  // the whole process, so it is put back at once.
  mode_t old = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    auto e = errno_text(("listen on " + socket_path.string()).c_str());
    ::close(fd);
    ::close(lock_fd);
    return fail(e);
  }
  // Launches can connect from here on; they wait in the listen queue until serve() accepts them.
  return std::unique_ptr<SingleInstance>(new SingleInstance(lock_fd, fd, socket_path));
}

// Call this at most once: assigning a new thread over one that is still joinable terminates the
// process.
void SingleInstance::serve(Callback callback) {
  if (::pipe2(wake_fd_, O_CLOEXEC) != 0) wake_fd_[0] = wake_fd_[1] = -1;
  thread_ = std::thread([this, callback = std::move(callback)] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
      int r = ::poll(fds, wake_fd_[0] >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
      int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Only this user's own launches may hand over.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(conn);
        continue;
      }
      auto line = read_line(conn, std::chrono::seconds(2));
      std::optional<Json> msg;
      if (line) {
        if (auto parsed = parse_json(*line); parsed && parsed->is_object()) msg = std::move(*parsed);
      }
      if (!msg) {
        ::close(conn);
        continue;
      }
      (void)send_all(conn, "ok\n");
      ::close(conn);
      // The sender has its "ok" by now and does not wait for the callback. Items that are not
      // strings are skipped: ["a", 3] gives only "a".
      std::vector<std::string> args;
      if (auto it = msg->find("args"); it != msg->end() && it->is_array()) {
        for (const auto& a : *it) {
          if (a.is_string()) args.push_back(a.get<std::string>());
        }
      }
      std::string cwd = msg->value("cwd", std::string());
      // The next launch waits until this returns. The callback must not destroy the guard, whose
      // destructor joins this very thread.
      if (callback) callback(std::move(args), std::move(cwd));
    }
  });
}

SingleInstance::~SingleInstance() {
  if (wake_fd_[1] >= 0) {
    char c = 1;
    (void)!::write(wake_fd_[1], &c, 1);
  }
  // The thread uses the descriptors, so it must end before they are closed. The socket file goes
  // while the lock is still held, so it cannot be one that a new first instance has bound.
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
  if (wake_fd_[0] >= 0) ::close(wake_fd_[0]);
  if (wake_fd_[1] >= 0) ::close(wake_fd_[1]);
}

}  // namespace tolva
