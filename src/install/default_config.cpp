/*
 * Creates the gateway's configuration folder in the home directory on first use.
 * init_default_config() holds the documents lock while it works, returns early when openclaw.json
 * is there, and otherwise copies the template tree, substitutes values in that one file's text,
 * writes it back and narrows the permissions. The permission walk works on directory descriptors
 * instead of paths, so each entry is opened relative to the folder already held.
 */
#include "install/default_config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/files.hpp"
#include "core/text.hpp"
#include "install/gateway_token.hpp"
#include "install/iso_timestamp.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

constexpr std::string_view kTokenPlaceholder = "c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28";

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again; an empty search text would match forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A text as it stands between the quotes of a JSON string.
std::string json_string_body(std::string_view s) {
  std::string quoted = compact(Json(std::string(s)));
  return quoted.substr(1, quoted.size() - 2);
}

void restrict_at(int dir_fd) {
  (void)::fchmod(dir_fd, 0700);
  // fdopendir() takes over its descriptor and closedir() closes it, so the listing runs on a
  // duplicate and dir_fd stays open for openat() and for the caller.
  int list_fd = ::dup(dir_fd);
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are seen as links here and fit neither branch, so they are passed over.
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        restrict_at(sub);
        ::close(sub);
      }
    } else if (S_ISREG(st.st_mode)) {
      // Opened without following, so a link swapped in after the listing is not changed.
      int f = ::openat(dir_fd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (f >= 0) {
        (void)::fchmod(f, 0600);
        ::close(f);
      }
    }
  }
  ::closedir(d);
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  if (auto r = create_dirs(to); !r) return fail("mkdir " + path_text(to) + ": " + r.error());
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return fail("readdir " + path_text(from) + ": " + os_error_text(ec.value()));
  // A failed increment turns the iterator into the end one, so its error is caught by the check
  // after the loop.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("readdir entry: " + os_error_text(ec.value()));
    const fs::path src = it->path();
    const fs::path dst = to / src.filename();
    if (fs::is_directory(src, ec)) {
      if (auto r = copy_dir_recursive(src, dst); !r) return r;
      continue;
    }
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("copy " + path_text(src) + " → " + path_text(dst) + ": " + os_error_text(ec.value()));
  }
  if (ec) return fail("readdir entry: " + os_error_text(ec.value()));
  return {};
}

Result<void> write_openclaw_config(const fs::path& path, std::string_view text) {
  if (auto r = write_file_atomic(path, text, kSecretFileMode); !r) return fail("write openclaw.json: " + r.error());
  return {};
}

fs::path config_template_dir(const fs::path& resource_dir) { return resource_dir / "openclaw-config-template"; }

}  // namespace

void restrict_config_permissions(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  restrict_at(fd);
  ::close(fd);
}

Result<void> init_default_config(const Result<fs::path>& resource_dir, std::string_view version) {
  auto home = home_dir();
  if (!home) return fail("cannot find HOME");
  const fs::path config_dir = *home / ".openclaw";
  const fs::path config_file = config_dir / "openclaw.json";
  // The other writers of the gateway's documents wait until the new one is complete.
  std::lock_guard lk(openclaw_docs_lock());
  // Checked under the lock, so of two callers at once the second finds the file the first one
  // made.
  if (path_exists(config_file)) return {};
  if (!resource_dir) return fail("cannot resolve resource dir: " + resource_dir.error());
  const fs::path templ = config_template_dir(*resource_dir);
  if (!path_exists(templ)) return fail("config template not found at " + path_text(templ));
  TOLVA_TRY(copy_dir_recursive(templ, config_dir));
  auto read = read_text_file(config_file);
  if (!read) return fail("read openclaw.json: " + read.error());
  std::string text = std::move(*read);

  std::string_view v = version;
  if (v.starts_with('v')) v.remove_prefix(1);
  std::string home_text = path_text(*home);
  for (char& c : home_text) {
    if (c == '\\') c = '/';
  }
  const std::string now = iso_timestamp_now();
  // The home path lands inside a JSON string, so quotes and control characters in it must be
  // escaped; the version goes in as it is, less a leading v.
  replace_all(text, "{user}", json_string_body(home_text));
  replace_all(text, "2026.3.24", v);
  replace_all(text, "2026-03-30T06:40:18.533Z", now);
  replace_all(text, "2026-03-30T04:25:59.885Z", now);
  // The token is drawn once for the call, so each occurrence receives the same one.
  replace_all(text, kTokenPlaceholder, random_gateway_token());

  TOLVA_TRY(write_openclaw_config(config_file, text));
  // Last, so that the rewritten file and the copied ones are covered alike.
  restrict_config_permissions(config_dir);
  return {};
}

}  // namespace tolva
