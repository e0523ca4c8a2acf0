/*
 * Gathers the steps an installer is built from: progress events, package names by platform,
 * downloads and checksums, the PATH line in the shell profile, temporary folders and the first
 * gateway configuration. Downloads report through emit_install_progress(), which wraps stage,
 * percent and message as one JSON event. A temporary folder is held by an flock() while in use,
 * and remove_stale_install_dirs() relies on that lock to tell abandoned folders from living ones.
 * init_default_config() ties together the template copy, the text substitutions, the token, the
 * time stamp and the permission walk.
 */
#include "install/install_helpers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "core/files.hpp"
#include "core/text.hpp"
#include "gateway/gateway_status.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

constexpr std::string_view kTokenPlaceholder = "c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28";

// Works from left to right and steps over what it inserted, so a replacement holding the searched
// text cannot loop; an empty search text is turned away for the same reason.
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
  // Serialising and then cutting off the outer quotes leaves the escapes: a"b becomes a\"b.
  std::string quoted = compact(Json(std::string(s)));
  return quoted.substr(1, quoted.size() - 2);
}

// write() may take only part of the bytes, so the rest is offered again until none is left. On
// false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void restrict_at(int dir_fd) {
  (void)::fchmod(dir_fd, 0700);
  // The listing owns and closes its descriptor, so it gets a duplicate; dir_fd is still needed for
  // the openat() calls and belongs to the caller.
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
    // AT_SYMLINK_NOFOLLOW describes the link itself, which is neither folder nor regular file, so
    // links are left alone.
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

}  // namespace

void to_json(OrderedJson& j, const InstallProgress& p) {
  j = OrderedJson::object();
  j["stage"] = p.stage;
  j["percent"] = p.percent;
  j["message"] = p.message;
}

void emit_install_progress(EventSink& events, std::string_view stage, std::uint8_t percent, std::string_view message) {
  InstallProgress p{std::string(stage), percent, std::string(message)};
  (void)events.emit(kInstallProgressEvent, OrderedJson(p));
}

Result<std::string> package_asset_suffix() {
#if defined(__x86_64__)
  return std::string("linux-x64.tar.gz");
#elif defined(__aarch64__)
  return std::string("linux-arm64.tar.gz");
#else
  return fail("no OpenClaw package for this platform");
#endif
}

RuntimePlatform node_runtime_platform() {
#if defined(__aarch64__)
  return {"linux-arm64", "tar.gz"};
#else
  return {"linux-x64", "tar.gz"};
#endif
}

HttpRequest HttpClient::request(std::string method, std::string url) const {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.timeout = timeout;
  req.connect_timeout = connect_timeout;
  return req;
}

Task<std::optional<std::string>> head_content_md5(HttpClient client, std::string url) {
  HttpRequest req = client.request("HEAD", std::move(url));
  auto r = co_await http_request(std::move(req));
  // A missing checksum is no error here: a failed request, a non-success status, an absent header
  // and an unprintable value all come back as nullopt.
  if (!r || !r->is_success()) co_return std::nullopt;
  auto v = r->header("content-md5");
  if (!v) co_return std::nullopt;
  for (unsigned char c : *v) {
    if (c != '\t' && (c < 32 || c > 126)) co_return std::nullopt;
  }
  co_return v;
}

std::optional<std::string> read_md5_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto t = trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Best effort: neither a failed open nor a failed write is reported.
void write_md5_file(const fs::path& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)write_all(fd, text);
  ::close(fd);
}

std::uint8_t download_percent(std::uint64_t done, std::uint64_t total) {
  // 70 percent points on top of 5: a quarter done gives trunc(17.5) + 5 = 22, all done gives 75.
  // Rejecting what is not >= 0 also turns the NaN of 0 / 0 into 0, and the caps keep the
  // conversion to a byte in range.
  double share = std::trunc(70.0 * static_cast<double>(done) / static_cast<double>(total));
  if (!(share >= 0)) share = 0;
  if (share > 255) share = 255;
  unsigned v = 5u + static_cast<unsigned>(share);
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

std::string download_message(std::uint64_t done, std::uint64_t total) {
  char buf[96];
  // 1 MB is 1048576 bytes here, so 1572864 of 3145728 shows as 1.5 / 3.0 MB.
  std::snprintf(buf, sizeof buf, "下载中… %.1f / %.1f MB", static_cast<double>(done) / 1048576.0,
                static_cast<double>(total) / 1048576.0);
  return buf;
}

Task<Result<HttpResponse>> download_to_file(HttpClient client, std::string url, fs::path dest, EventSink& events) {
  HttpRequest req = client.request("GET", url);
  DownloadStep step = DownloadStep::Request;
  DownloadOptions opts;
  opts.success_only = true;
  opts.failed_step = &step;
  EventSink* sink = &events;
  opts.progress = [sink](std::uint64_t done, std::optional<std::uint64_t> total) {
    // Without a stated length there is no share to compute, so no event is sent.
    if (!total || *total == 0) return;
    emit_install_progress(*sink, "downloading", download_percent(done, *total), download_message(done, *total));
  };
  auto r = co_await http_download(std::move(req), std::move(dest), std::move(opts));
  if (!r) {
    switch (step) {
      case DownloadStep::Request: co_return fail("download request failed: " + r.error());
      case DownloadStep::Create: co_return fail("cannot create tmp file: " + r.error());
      case DownloadStep::Receive: co_return fail("download stream error: " + r.error());
      case DownloadStep::Write: co_return fail("write error: " + r.error());
      case DownloadStep::Flush: co_return fail("flush error: " + r.error());
    }
  }
  if (!r->is_success()) {
    std::string status = std::to_string(r->status);
    if (!r->reason.empty()) status += " " + r->reason;
    co_return fail("HTTP " + status + " from " + url);
  }
  co_return r;
}

namespace {

// Inside double quotes the shell still expands these four.
std::string double_quoted_body(std::string_view text) {
  // /home/a$b becomes /home/a\$b, which the shell reads back as the plain name.
  std::string quoted;
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

}  // namespace

// The leading newline keeps the block off an unfinished last line. bin_dir comes before $PATH, so
// its programs are found first, and $PATH itself stays unescaped so that the shell expands it.
std::string profile_path_block(std::string_view bin_dir) {
  return "\n# Added by Tolva\nexport PATH=\"" + double_quoted_body(bin_dir) + ":$PATH\"\n";
}

Result<void> ensure_path_in_profile(const fs::path& tolva) {
  const std::string bin = path_text(tolva / "bin");
  auto home = home_dir();
  if (!home) return fail("cannot find HOME");
  // .profile is the fallback when none of the four files exists; otherwise the first one found in
  // the list is used, so .zshrc wins over .bashrc.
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
  // A mention anywhere in the file is enough, which keeps repeated calls from appending again. An
  // absent file goes on to the append, where O_CREAT makes it.
  if (text && (text->find(bin) != std::string::npos || text->find(quoted_bin) != std::string::npos)) return {};

  int fd = ::open(profile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail("cannot write to " + path_text(profile) + ": " + os_error_text(errno));
  bool ok = write_all(fd, block);
  int err = errno;
  ::close(fd);
  if (!ok) return fail("cannot write to " + path_text(profile) + ": " + os_error_text(err));
  return {};
}

void remove_stale_install_dirs(const fs::path& base) {
  const Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) return;
  const int list_fd = ::dup(base_fd.get());
  if (list_fd < 0) return;
  DIR* d = ::fdopendir(list_fd);
  if (!d) {
    ::close(list_fd);
    return;
  }
  // Names are gathered first and removed after the listing, so the folder does not change under
  // readdir().
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!name.starts_with(kInstallTempPrefix)) continue;
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a plain file with the same prefix, and the owner
    // test leaves other users' folders alone.
    const Fd dir(::openat(base_fd.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    // A living install holds its folder locked; the lock goes with the process.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) {
    std::error_code ec;
    fs::remove_all(base / name, ec);  // links inside are removed, never followed
  }
}

// Leftovers of ended installs are cleared before the new folder is made. When mkdtemp() fails,
// path_ stays empty and error_ holds the reason, so the destructor has nothing to remove.
InstallTempDir::InstallTempDir(std::optional<fs::path> base_in) {
  std::error_code ec;
  fs::path base = base_in ? *base_in : fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  remove_stale_install_dirs(base);
  std::string tmpl = (base / (std::string(kInstallTempPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    error_ = os_error_text(errno);
    return;
  }
  path_ = tmpl;
  lock_.reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The lock is what remove_stale_install_dirs() tests. It belongs to this open descriptor, so
  // even a scan in the same process finds it taken.
  if (lock_) (void)::flock(lock_.get(), LOCK_EX | LOCK_NB);
}

InstallTempDir::~InstallTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Result<void> write_install_mark(std::string_view state) {
  return write_file_atomic(openclaw_install_mark_path(), std::string(state) + "\n");
}

std::string iso_timestamp(std::int64_t millis) {
  // Times before 1970 are shown as its first instant, which keeps the divisions below free of
  // negative values.
  if (millis < 0) millis = 0;
  std::int64_t days = millis / 86400000;
  std::int64_t in_day = millis % 86400000;
  // Days to a proleptic Gregorian date, counted in 400-year eras from 0000-03-01.
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // The terms take the leap days out so that dividing by 365 gives the year of the era, 0 to 399;
  // doe 146096 gives 145999 / 365 = 399, so y is 1999 and doy 365.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are counted from March as 0, with 153 days to each run of five; doy 365 gives mp 11, d
  // 29 and m 2.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: the example ends as 2000-02-29.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(in_day / 3600000),
                static_cast<long long>(in_day / 60000 % 60), static_cast<long long>(in_day / 1000 % 60),
                static_cast<long long>(in_day % 1000));
  return buf;
}

std::string iso_timestamp_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return iso_timestamp(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string random_gateway_token() {
  unsigned char bytes[24];
  std::size_t got = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  if (got < sizeof bytes) {
    // Starts over, so that the token comes from one source alone.
    got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      // Without any source of randomness there can be no token worth the name.
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  if (auto r = create_dirs(to); !r) return fail("mkdir " + path_text(to) + ": " + r.error());
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return fail("readdir " + path_text(from) + ": " + os_error_text(ec.value()));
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
  // increment() sets the iterator to the end on failure, so the loop stops and the error surfaces
  // here.
  if (ec) return fail("readdir entry: " + os_error_text(ec.value()));
  return {};
}

Result<void> write_openclaw_config(const fs::path& path, std::string_view text) {
  if (auto r = write_file_atomic(path, text, kSecretFileMode); !r) return fail("write openclaw.json: " + r.error());
  return {};
}

void restrict_config_permissions(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  restrict_at(fd);
  ::close(fd);
}

fs::path config_template_dir(const fs::path& resource_dir) { return resource_dir / "openclaw-config-template"; }

Result<void> init_default_config(const Result<fs::path>& resource_dir, std::string_view version) {
  auto home = home_dir();
  if (!home) return fail("cannot find HOME");
  const fs::path config_dir = *home / ".openclaw";
  const fs::path config_file = config_dir / "openclaw.json";
  // The other writers of the gateway's documents wait until the new one is complete.
  std::lock_guard lk(openclaw_docs_lock());
  // Tested while holding the lock, so a caller that waited for another finds the file and leaves
  // it as it is; the template folder is then not needed.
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
  // Only the home path is escaped for JSON; the version, times and token are inserted as they
  // stand and must need no escaping.
  replace_all(text, "{user}", json_string_body(home_text));
  replace_all(text, "2026.3.24", v);
  replace_all(text, "2026-03-30T06:40:18.533Z", now);
  replace_all(text, "2026-03-30T04:25:59.885Z", now);
  replace_all(text, kTokenPlaceholder, random_gateway_token());

  TOLVA_TRY(write_openclaw_config(config_file, text));
  restrict_config_permissions(config_dir);
  return {};
}

}  // namespace tolva
