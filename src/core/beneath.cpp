/*
 * Opens and changes files by a relative path so that the result cannot lie outside a given folder.
 * open_beneath gives the whole path to openat2 where the kernel answers it; otherwise
 * relative_steps splits the path and each folder is opened from the descriptor of the one before.
 * chmod_beneath opens through the same function and then works on the descriptor alone, so the
 * file it checked is the file it changes.
 */
#include "core/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/files.hpp"

namespace tolva {

namespace {

bool kernel_has_openat2() {
#ifdef SYS_openat2
  // Building with the call's number does not mean the running kernel accepts it, so one real call
  // decides and the answer is kept for the process. Any failure counts as no.
  static const bool has = [] {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace

bool relative_steps(std::string_view path, std::vector<std::string_view>& steps) {
  steps.clear();
  if (path.empty() || path.front() == '/') return false;
  std::size_t i = 0;
  // With "a/" the last pass starts at the path's end and yields an empty step, which is dropped;
  // "a//b/." gives a and b. The steps are views into `path`, which must outlive them.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto step = path.substr(i, j - i);
    if (step == "..") return false;
    if (!step.empty() && step != ".") steps.push_back(step);
    i = j + 1;
  }
  return true;
}

std::string joined(const std::vector<std::string_view>& steps, std::size_t count) {
  std::string p;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) p += '/';
    p += steps[i];
  }
  return p;
}

int open_beneath(int dir_fd, const std::string& rel, int flags, bool follow_inside, bool kernel_beneath) {
#ifdef SYS_openat2
  if (kernel_beneath && kernel_has_openat2()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (follow_inside ? 0 : RESOLVE_NO_SYMLINKS);
    long fd;
    // EAGAIN means a rename or mount elsewhere disturbed the lookup, so the same call is tried
    // again.
    do fd = ::syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN);
    return static_cast<int>(fd);
  }
#endif
  // One step at a time, never following a link: stricter than the kernel's form, which may
  // follow a link that stays inside.
  std::vector<std::string_view> steps;
  if (!relative_steps(rel, steps)) {
    // The error openat2 itself gives for a path that leads outside.
    errno = EXDEV;
    return -1;
  }
  Fd at(::dup(dir_fd));
  if (!at) return -1;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const std::string step(steps[i]);
    // For "a/b/c" this opens a, then b from a's descriptor; c is left to the final open, which
    // takes the caller's flags.
    Fd next(::openat(at.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    at = std::move(next);
  }
  // A path such as "." leaves no steps and means the folder itself.
  if (steps.empty()) return ::openat(at.get(), ".", flags | O_CLOEXEC);
  const std::string last(steps.back());
  return ::openat(at.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

bool chmod_beneath(const std::filesystem::path& dir, const std::string& rel, unsigned mode) {
  const Fd root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  // fchmod refuses an O_PATH descriptor, hence a real read open; without O_NONBLOCK a FIFO here
  // would block until a writer came.
  const Fd fd(open_beneath(root.get(), rel, O_RDONLY | O_NONBLOCK, true));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  return ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
}

}  // namespace tolva
