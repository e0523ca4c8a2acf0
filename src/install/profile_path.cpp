/*
 * Builds a shell export line for the program's bin folder and appends it to one profile: the first
 * that exists in a fixed order, or .profile, created when none does. Text already naming the
 * folder leaves the file alone, so repeated calls do not pile up lines.
 */
#include "install/profile_path.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/text.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// Inside double quotes the shell still expands these four.
std::string double_quoted_body(std::string_view text) {
  std::string quoted;
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

}  // namespace

std::string profile_path_block(std::string_view bin_dir) {
  // The leading newline keeps the block off an unfinished last line. For /home/a$b/bin the line
  // reads export PATH="/home/a\$b/bin:$PATH", where only the last $PATH is expanded by the shell.
  return "\n# Added by Tolva\nexport PATH=\"" + double_quoted_body(bin_dir) + ":$PATH\"\n";
}

Result<void> ensure_path_in_profile(const fs::path& tolva) {
  const std::string bin = path_text(tolva / "bin");
  auto home = home_dir();
  if (!home) return fail("cannot find HOME");
  fs::path profile = *home / ".profile";
  for (const char* name : {".zshrc", ".bashrc", ".bash_profile", ".profile"}) {
    if (path_exists(*home / name)) {
      profile = *home / name;
      break;
    }
  }
  // The quoted form is what an earlier start wrote; for most homes the two are the same.
  const std::string block = profile_path_block(bin);
  const std::string quoted_bin = double_quoted_body(bin);
  auto text = read_file(profile);
  if (text && (text->find(bin) != std::string::npos || text->find(quoted_bin) != std::string::npos)) return {};

  int fd = ::open(profile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("cannot write to " + path_text(profile) + ": " + os_error_text(errno));
  bool ok = write_all(fd, block);
  // Saved before close, which may overwrite it.
  int err = errno;
  ::close(fd);
  if (!ok) return fail("cannot write to " + path_text(profile) + ": " + os_error_text(err));
  return {};
}

}  // namespace tolva
