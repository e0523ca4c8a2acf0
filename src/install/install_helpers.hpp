#pragma once
// The single steps of an install: platform names of the archives, the fingerprint markers
// that let an unchanged archive be skipped, the streamed download with its progress
// events, the PATH line in the shell profile, and the gateway's default configuration made
// from the template folder shipped beside the program.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

inline constexpr std::string_view kInstallProgressEvent = "install-progress";

// The payload of "install-progress", written in this field order.
struct InstallProgress {
  std::string stage;  // resolving, downloading, extracting, verifying, done, error
  std::uint8_t percent = 0;
  std::string message;
};
void to_json(OrderedJson& j, const InstallProgress& p);

// Sends one InstallProgress to every window; a failed send is ignored.
void emit_install_progress(EventSink& events, std::string_view stage, std::uint8_t percent, std::string_view message);

// "linux-x64.tar.gz" (or linux-arm64), the suffix of this build's gateway package.
Result<std::string> package_asset_suffix();
struct RuntimePlatform {
  std::string platform;   // "linux-x64"
  std::string extension;  // "tar.gz"
};
RuntimePlatform node_runtime_platform();

// The time-outs of one kind of request; every request builds its own handle from them.
struct HttpClient {
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds connect_timeout;
  HttpRequest request(std::string method, std::string url) const;
};

// The reply's content-md5 header to a HEAD, as sent; nothing on a failed request, a
// status outside 2xx, no header, or a value with bytes other than visible ASCII and tab.
Task<std::optional<std::string>> head_content_md5(HttpClient client, std::string url);

// The marker's trimmed text; nothing when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_md5_file(const fs::path& path);
// Writes the text as the whole file; failures are ignored.
void write_md5_file(const fs::path& path, std::string_view text);

// The percent and message of one progress event of a download of `total` bytes (above 0)
// after `done` bytes.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total);
std::string download_message(std::uint64_t done, std::uint64_t total);

// GETs `url` into `dest`, one "downloading" event per piece of the body when the reply
// states its length. Returns the final reply (status, headers) on success. A partly
// written file stays; the caller removes it.
Task<Result<HttpResponse>> download_to_file(HttpClient client, std::string url, fs::path dest, EventSink& events);

// The downloads' own folder under the temporary folder, readable by this user only, so no
// other account can swap the archive between its download and its unpacking. It is held
// locked while it lives; making one first removes the folders of this user that no
// install holds any more (left by a download killed with the program).
class InstallTempDir {
 public:
  explicit InstallTempDir(std::optional<fs::path> base = std::nullopt);
  ~InstallTempDir();
  InstallTempDir(const InstallTempDir&) = delete;
  InstallTempDir& operator=(const InstallTempDir&) = delete;
  const fs::path& path() const { return path_; }  // empty when it could not be made
  const std::string& error() const { return error_; }

 private:
  fs::path path_;
  std::string error_;
  Fd lock_;
};
inline constexpr std::string_view kInstallTempPrefix = "tolva-install-";
// Removes the folders named kInstallTempPrefix… in `base` that belong to this user, are
// real folders (not links) and that no living InstallTempDir holds.
void remove_stale_install_dirs(const fs::path& base);

// Writes the state of the package's unpacking (kInstallMark…) into its mark file.
Result<void> write_install_mark(std::string_view state);

// Appends the line that puts <tolva>/bin on PATH to the user's shell profile, unless the
// profile already mentions that folder, as written or as the line quotes it.
Result<void> ensure_path_in_profile(const fs::path& tolva);
// The line as it goes into the profile: the comment and the export, the folder quoted for
// the shell.
std::string profile_path_block(std::string_view bin_dir);

// UTC as 2026-03-30T06:40:18.533Z; a time before 1970 counts as 1970-01-01T00:00:00.000Z.
std::string iso_timestamp(std::int64_t millis_since_epoch);
std::string iso_timestamp_now();

// 48 lower-case hexadecimal digits from 24 random bytes.
std::string random_gateway_token();

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to);
Result<void> write_openclaw_config(const fs::path& path, std::string_view text);
// Folders 0700 and everything else 0600, beneath and including `dir`; links are neither
// followed nor changed. Errors are ignored.
void restrict_config_permissions(const fs::path& dir);

// The template folder inside the resource folder.
fs::path config_template_dir(const fs::path& resource_dir);
// Creates ~/.openclaw from the template folder when ~/.openclaw/openclaw.json does not
// exist: copies it, fills the placeholders of openclaw.json (home folder, version, time
// stamps, a fresh access token) and tightens the permissions. `version` must already be a
// checked version text.
Result<void> init_default_config(const Result<fs::path>& resource_dir, std::string_view version);

}  // namespace tolva
