#pragma once
// Files: whole-file reads and atomic writes, and an owned descriptor.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to the descriptor, going on after interruptions and short writes;
// false on the first failed write (errno tells why).
bool write_all(int fd, std::string_view bytes);

// Writes `bytes` to a temporary file in the same folder, fsyncs it and renames it over
// `path`, so a reader never sees a half-written file. An existing file's mode is kept; a
// new file gets `new_mode` (0644 by default; 0600 for files that hold secrets). A link is
// written through only to a regular file inside the home folder; any other link is itself
// replaced. Temporary files an interrupted earlier write left beside the file are removed.
// The error is the operating system's description.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, fs::perms new_mode = fs::perms(0644));
inline constexpr fs::perms kSecretFileMode = fs::perms(0600);
inline constexpr fs::perms kSecretDirMode = fs::perms(0700);

// Sets a regular file (a link: its target) to 0600 when it is anything else; failures are
// ignored, since a mode that cannot be changed must not fail the write that preceded it.
void make_file_private(const fs::path& path);

// The whole file as bytes; the error is the operating system's description. Only a
// regular file is read (else kNotRegularFileText); opening never blocks.
Result<std::string> read_file(const fs::path& path);
inline constexpr const char* kNotRegularFileText = "not a regular file";
// As read_file, and the bytes must be valid UTF-8 ("stream did not contain valid UTF-8").
Result<std::string> read_text_file(const fs::path& path);

// Creates the folder and its parents with mode 0777 before the umask; an existing
// folder is fine. The error is the operating system's description.
Result<void> create_dirs(const fs::path& dir);

// As create_dirs, and the last folder, when this call creates it, is `mode` whatever the
// umask (folders that hold secrets are 0700).
Result<void> create_private_dir(const fs::path& dir, fs::perms mode = kSecretDirMode);

// True when the file system reports metadata for the path, following links.
bool path_exists(const fs::path& p);

// The path's bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& p);

// The description of an errno value, worded like the platform's own message with the code:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tolva
