#include "core/held_temp_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text.hpp"

namespace tolva {

namespace {

// A regular file of this user's, not a link: what the making wrote, and nothing a user's
// own folder would hold by chance.
bool carries_mark(int dir_fd) {
  struct stat st {};
  const std::string mark(kHeldTempDirMark);
  if (::fstatat(dir_fd, mark.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool write_mark(const fs::path& dir) {
  const Fd fd(::open((dir / kHeldTempDirMark).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return fd && write_all(fd.get(), "made by Tolva; removed once no Tolva process holds it\n");
}

}  // namespace

std::vector<LeftTempDir> claim_unheld_temp_dirs(const fs::path& base, std::string_view prefix) {
  std::vector<LeftTempDir> left;
  const Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return left;
  const int list_fd = ::dup(base_fd.get());
  if (list_fd < 0) return left;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return left;
  }
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    Fd dir(::openat(base_fd.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A living owner holds its folder locked; the lock goes with the process.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!carries_mark(dir.get())) continue;
    left.push_back({base / std::string(name), std::move(dir)});
  }
  ::closedir(d);
  return left;
}

void remove_unheld_temp_dirs(const fs::path& base, std::string_view prefix) {
  for (const auto& dir : claim_unheld_temp_dirs(base, prefix)) {
    std::error_code ec;
    fs::remove_all(dir.path, ec);  // links inside are removed, never followed
  }
}

fs::path temp_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : base;
}

HeldTempDir::HeldTempDir(std::string_view prefix, std::optional<fs::path> base_in) {
  const fs::path base = base_in ? *base_in : temp_folder();
  remove_unheld_temp_dirs(base, prefix);
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    error_ = os_error_text(errno);
    return;
  }
  // Locked before it is marked: no other start may take it for one left behind.
  lock_.reset(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock_) (void)::flock(lock_.get(), LOCK_EX | LOCK_NB);
  if (!write_mark(tmpl)) {
    error_ = "cannot mark " + path_text(tmpl) + ": " + os_error_text(errno);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    lock_.reset();
    return;
  }
  path_ = tmpl;
}

HeldTempDir::~HeldTempDir() {
  if (path_.empty() || keep_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tolva
