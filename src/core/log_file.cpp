#include "core/log_file.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "core/files.hpp"
#include "core/secrets.hpp"

namespace tolva {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& p, const char* suffix) {
  std::filesystem::path out = p;
  out += suffix;
  return out;
}

}  // namespace

RotatingLogFile::RotatingLogFile(std::filesystem::path path, std::uint64_t max_bytes)
    : path_(std::move(path)), max_bytes_(max_bytes) {}

void RotatingLogFile::append_line(std::string_view line) { append_lines({std::string(line)}); }

namespace {

// Opened per write so that a log the user deleted or moved is simply recreated. The logs
// carry gateway traffic: only the user reads them. A FIFO or a device in the log's place is
// not written to (and must not block the caller).
void append_to(const std::filesystem::path& path, const std::string& buf) {
  if (buf.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
  // One write of whole lines keeps concurrent writers' lines whole in append mode.
  const char* p = buf.data();
  std::size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void RotatingLogFile::append_lines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::lock_guard lock(mu_);
  (void)create_private_dir(path_.parent_path());

  // The size is the file as it was before each line, so the line that finds it full is
  // the first line of the fresh file. Each step is tried even when the one before failed.
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  std::uint64_t known = ec ? 0 : size;
  std::string buf;
  for (const auto& line : lines) {
    if (known >= max_bytes_) {
      append_to(path_, buf);
      buf.clear();
      const auto gen1 = with_suffix(path_, ".1");
      const auto gen2 = with_suffix(path_, ".2");
      std::filesystem::remove(gen2, ec);
      std::filesystem::rename(gen1, gen2, ec);
      std::filesystem::rename(path_, gen1, ec);
      known = 0;
    }
    std::string one = filter_outgoing(line);
    one.push_back('\n');
    known += one.size();
    buf += one;
  }
  append_to(path_, buf);
}

}  // namespace tolva
