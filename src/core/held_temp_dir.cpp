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

void remove_unheld_temp_dirs(const fs::path& base, std::string_view prefix) {
  const Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return;
  const int list_fd = ::dup(base_fd.get());
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    const Fd dir(::openat(base_fd.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A living owner holds its folder locked; the lock goes with the process.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) {
    std::error_code ec;
    fs::remove_all(base / name, ec);  // links inside are removed, never followed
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
  path_ = tmpl;
  lock_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock_) (void)::flock(lock_.get(), LOCK_EX | LOCK_NB);
}

HeldTempDir::~HeldTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tolva
