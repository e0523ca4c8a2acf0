#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/text.hpp"

namespace tolva {

namespace {

Error os_error(int err) { return fail(err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, os_error_text(err)); }

// The home folder as the settings layer defines it (HOME, else USERPROFILE), canonical.
std::optional<fs::path> canonical_home() {
  const char* h = std::getenv("HOME");
  if (!h) h = std::getenv("USERPROFILE");
  if (!h || !*h) return std::nullopt;
  std::error_code ec;
  auto c = fs::weakly_canonical(fs::path(h), ec);
  if (ec) return std::nullopt;
  return c;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// A file reached through a link is replaced where it really lives when that is a regular
// file of the user's own home folder, so a dotfiles link survives the write. Any other
// link (dangling, to a device, to a file elsewhere such as a system file) is itself
// replaced: a write must never land on a file the user did not mean to hand over.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  auto real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(fs::status(real, ec))) return path;
  auto home = canonical_home();
  if (!home || !is_within(real, *home)) return path;
  return real;
}

// Temporary files of this name left by a write that was killed before its rename. Writes
// of one process are serialised (see write_lock), so none of these belongs to a live write
// of ours.
void remove_stale_temporaries(const fs::path& dir, const std::string& name) {
  const std::string prefix = "." + name + ".tmp.";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix)) {
      std::error_code rm;
      if (fs::is_regular_file(it->symlink_status(rm))) fs::remove(it->path(), rm);
    }
  }
}

std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms new_mode) {
  std::lock_guard lock(write_lock());
  const fs::path target = write_target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = static_cast<mode_t>(new_mode) & 07777;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    // Only a regular file passes its mode on; a FIFO, a device or a link being replaced
    // says nothing about who may read what is written now.
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return os_error(errno);
  }
  remove_stale_temporaries(dir, target.filename().string());

  // A dot name keeps the temporary file out of folder listings that skip hidden files;
  // mkostemp makes the name unique and the file private until its mode is set.
  std::string tmpl = (dir / ("." + target.filename().string() + ".tmp.XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);

  auto abandon = [&](int err) {
    ::unlink(tmpl.c_str());
    return os_error(err);
  };

  if (!write_all(fd, bytes) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return abandon(err);
  }
  if (::close(fd) != 0) return abandon(errno);
  if (::rename(tmpl.c_str(), target.c_str()) != 0) return abandon(errno);

  // The new content is in place once rename returns; a folder that cannot be synced (some
  // file systems refuse) must not turn a completed write into a reported failure.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void make_file_private(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
    ::chmod(path.c_str(), 0600);
}

Result<std::string> read_file(const fs::path& path) {
  // Opened without blocking and checked before the first read: a FIFO or a terminal in
  // place of a file would otherwise hold the caller for ever.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return os_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A folder keeps the system's own wording, as a read of it would give.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    return fail(ErrorKind::Io, kNotRegularFileText);
  }
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<std::string> read_text_file(const fs::path& path) {
  TOLVA_ASSIGN(std::string bytes, read_file(path));
  if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Result<void> create_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    fs::path parent = dir.parent_path();
    // "a/b/" has the parent "a/b": strip the trailing separator's empty last part first.
    if (!dir.has_filename()) parent = parent.parent_path();
    if (!parent.empty() && parent != dir) {
      TOLVA_TRY(create_dirs(parent));
      if (::mkdir(dir.c_str(), 0777) == 0) return {};
      err = errno;
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return os_error(err);
}

Result<void> create_private_dir(const fs::path& dir, fs::perms mode) {
  if (dir.empty()) return {};
  if (dir.has_parent_path() && dir.has_filename()) TOLVA_TRY(create_dirs(dir.parent_path()));
  const mode_t bits = static_cast<mode_t>(mode) & 07777;
  if (::mkdir(dir.c_str(), bits) == 0) {
    // mkdir applies the umask; the folder must not be readable by others for a moment.
    ::chmod(dir.c_str(), bits);
    return {};
  }
  return create_dirs(dir);
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

std::string os_error_text(int err) {
  // The English description whatever the locale: GTK sets the locale from the desktop, and
  // these texts are the program's own error texts, not the system's translations.
  const char* text = ::strerrordesc_np(err);
  if (!text) text = "Unknown error";
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace tolva
