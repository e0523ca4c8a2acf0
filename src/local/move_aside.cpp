#include "local/move_aside.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/files.hpp"
#include "core/diagnostics.hpp"
#include "core/text.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

void warn(const std::string& line) { write_stderr_line("warning: " + line); }

}  // namespace

// A file about to be replaced because it cannot be used is first renamed beside itself
// (<name>.corrupt-<UTC time>, 0600): what the user wrote there stays theirs to recover.
Result<void> move_aside(const fs::path& path, const std::string& why) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  fs::path aside = path;
  aside += std::string(".corrupt-") + stamp;
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
    if (n > 1000) return fail(ErrorKind::Io, "no free name beside " + path_text(path));
    aside = path;
    aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
  }
  // Any answer but "no such entry" (a folder that is a plain file, no access) means no
  // name here can be tried: fail at once with the reason.
  if (errno != ENOENT) return fail(ErrorKind::Io, os_error_text(errno));
  if (::rename(path.c_str(), aside.c_str()) != 0) return fail(ErrorKind::Io, os_error_text(errno));
  struct stat st {};
  if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::chmod(aside.c_str(), 0600);
  warn(path_text(path) + " could not be used (" + why + "); moved it to " + path_text(aside));
  return {};
}

}  // namespace tolva
