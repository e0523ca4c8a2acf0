#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text.hpp"

namespace tolva {

namespace {

Error os_error(int err) { return fail(os_error_text(err)); }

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

// A file reached through a link is replaced where it really lives, so the user's link
// survives the write instead of being turned into a plain file.
fs::path write_target(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    auto real = fs::weakly_canonical(path, ec);
    if (!ec) return real;
  }
  return path;
}

}  // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms new_mode) {
  const fs::path target = write_target(path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  mode_t mode = static_cast<mode_t>(new_mode) & 07777;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return os_error(errno);
  }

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

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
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
