#include "shell/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/files.hpp"
#include "core/http.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string t = trim(text);
  std::string out(t.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// The file's text when `text` is its Base64, else `text` itself.
std::string file_text(std::string_view text) {
  std::string t = trim(text);
  if (t.starts_with(kUntrusted)) return t;
  if (auto decoded = base64_decode(t); decoded && decoded->starts_with(kUntrusted)) return *decoded;
  return t;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the id as the little-endian 64-bit number in hexadecimal.
  char buf[17];
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[i];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(n));
  return buf;
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Numeric prefix of one dotted part; anything else counts as 0.
long long version_part(std::string_view p) {
  long long n = 0;
  std::size_t i = 0;
  for (; i < p.size() && p[i] >= '0' && p[i] <= '9'; ++i) n = n * 10 + (p[i] - '0');
  return i == 0 ? 0 : n;
}

std::vector<long long> version_parts(std::string_view v) {
  std::string t = trim(v);
  std::string_view s = t;
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  // Build metadata and pre-release tags do not take part in the order.
  if (auto cut = s.find_first_of("-+"); cut != std::string_view::npos) s = s.substr(0, cut);
  std::vector<long long> out;
  while (true) {
    auto dot = s.find('.');
    out.push_back(version_part(s.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::string text_member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<UpdateInfo> read_update_document(const Json& doc, const UpdaterConfig& config) {
  if (!doc.is_object()) return fail("the update document is not a JSON object");
  UpdateInfo info;
  info.version = text_member(doc, "version");
  if (info.version.empty()) return fail("the update document has no version");
  info.current_version = config.current_version;
  info.notes = text_member(doc, "notes");
  info.pub_date = text_member(doc, "pub_date");
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("the update document has no platforms");
  auto entry = platforms->find(config.platform);
  if (entry == platforms->end() || !entry->is_object())
    return fail("the update document has no entry for platform " + config.platform);
  info.url = text_member(*entry, "url");
  info.signature = text_member(*entry, "signature");
  if (info.url.empty()) return fail("the update for " + config.platform + " has no url");
  if (info.signature.empty()) return fail("the update for " + config.platform + " has no signature");
  return info;
}

Result<std::string> read_whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("cannot read the downloaded update: " + os_error_text(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A new, empty file beside the target, so that the final rename stays on one file system.
Result<fs::path> make_temp_beside(const fs::path& target) {
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail("cannot create the update file in " + target.parent_path().string() + ": " + os_error_text(errno));
  ::close(fd);
  return fs::path(pattern);
}

Result<void> install_file(const fs::path& temp, const fs::path& target) {
  struct stat st {};
  mode_t mode = 0755;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::chmod(temp.c_str(), mode) != 0) return fail("cannot set the update's mode: " + os_error_text(errno));
  int fd = ::open(temp.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail("cannot replace " + target.string() + ": " + os_error_text(errno));
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

struct TempFile {
  fs::path path;
  bool keep = false;
  ~TempFile() {
    if (!keep && !path.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
};

}  // namespace

OrderedJson UpdateInfo::to_json() const {
  OrderedJson j;
  j["version"] = version;
  j["currentVersion"] = current_version;
  j["date"] = pub_date.empty() ? OrderedJson(nullptr) : OrderedJson(pub_date);
  j["body"] = notes;
  return j;
}

Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  std::string file = file_text(text);
  auto lines = lines_of(file);
  std::string key_line;
  for (const auto& l : lines) {
    if (trim(l).empty() || l.starts_with(kUntrusted)) continue;
    key_line = trim(l);
    break;
  }
  auto raw = base64_decode(key_line);
  if (!raw || raw->size() != 42) return fail("the updater's public key is not a minisign public key");
  if (raw->substr(0, 2) != "Ed") return fail("the updater's public key has an unknown algorithm");
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<void> verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto lines = lines_of(file_text(signature));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the update's signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  if (!sig || sig->size() != 74) return fail("the update's signature is not a minisign signature");
  std::string alg = sig->substr(0, 2);
  if (alg != "Ed" && alg != "ED") return fail("the update's signature uses an unknown algorithm");
  std::array<std::uint8_t, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  if (id != key.key_id)
    return fail("the update is signed by another key (key id " + key_id_text(id) + ", expected " + key_id_text(key.key_id) +
                ")");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  int verified;
  if (alg == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                           key.key.data());
  }
  if (verified != 0) return fail("the update's signature does not match the downloaded file");

  // The trusted comment is signed together with the signature itself.
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("the update's signature has no valid trusted comment signature");
  std::string signed_comment(sig->data() + 10, 64);
  signed_comment += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("the update's trusted comment is not signed by the updater's key");
  return {};
}

int compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

fs::path running_program_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Task<Result<std::optional<UpdateInfo>>> Updater::check() {
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : config_.endpoints) {
    HttpRequest req;
    req.url = endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.timeout = std::chrono::seconds(30);
    auto r = co_await http_request(std::move(req));
    if (!r) {
      last_error = endpoint + ": " + r.error();
      continue;
    }
    if (!r->is_success()) {
      last_error = endpoint + ": HTTP " + std::to_string(r->status) + " " + r->reason;
      continue;
    }
    auto doc = parse_json(r->body);
    if (!doc) {
      last_error = endpoint + ": the update document is not valid JSON";
      continue;
    }
    auto info = read_update_document(*doc, config_);
    if (!info) {
      last_error = endpoint + ": " + info.error();
      continue;
    }
    std::lock_guard lk(mu_);
    if (compare_versions(info->version, config_.current_version) <= 0) {
      found_.reset();
      co_return std::optional<UpdateInfo>();
    }
    found_ = *info;
    co_return std::optional<UpdateInfo>(std::move(*info));
  }
  co_return fail("Could not fetch a valid release JSON from the remote: " + last_error);
}

Task<Result<void>> Updater::download_and_install(EventSink events) {
  std::optional<UpdateInfo> update;
  {
    std::lock_guard lk(mu_);
    update = found_;
  }
  if (!update) co_return fail("no update to install: check for updates first");
  if (config_.target.empty()) co_return fail("the installed program could not be found");
  TOLVA_CO_ASSIGN(MinisignKey key, parse_minisign_public_key(config_.pubkey));
  TOLVA_CO_ASSIGN(fs::path temp_path, make_temp_beside(config_.target));
  TempFile temp{temp_path};

  struct Progress {
    bool started = false;
    std::uint64_t seen = 0;
  };
  auto progress = std::make_shared<Progress>();
  auto emit = [events](OrderedJson j) {
    if (events) events(j);
  };
  auto start = [progress, emit](std::optional<std::uint64_t> total) {
    if (progress->started) return;
    progress->started = true;
    OrderedJson data;
    data["contentLength"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
    emit(OrderedJson{{"event", "Started"}, {"data", std::move(data)}});
  };
  DownloadOptions opts;
  opts.success_only = true;
  opts.progress = [progress, emit, start](std::uint64_t received, std::optional<std::uint64_t> total) {
    start(total);
    if (received <= progress->seen) return;
    OrderedJson data;
    data["chunkLength"] = received - progress->seen;
    progress->seen = received;
    emit(OrderedJson{{"event", "Progress"}, {"data", std::move(data)}});
  };
  HttpRequest req;
  req.url = update->url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.timeout = std::chrono::milliseconds(0);
  req.connect_timeout = std::chrono::seconds(30);
  auto r = co_await http_download(std::move(req), temp.path, std::move(opts));
  if (!r) co_return fail("the update download failed: " + r.error());
  if (!r->is_success())
    co_return fail("the update download failed: HTTP " + std::to_string(r->status) + " " + r->reason);
  start(std::nullopt);

  // Named, not written inside the co_await: GCC 12 corrupts a temporary lambda's captures there.
  auto read_job = [p = temp.path] { return read_whole_file(p); };
  auto bytes = co_await run_blocking(std::move(read_job));
  if (!bytes) co_return std::move(bytes).take_error();
  if (auto len = r->header("Content-Length")) {
    if (*len != std::to_string(bytes->size()))
      co_return fail("the update download is incomplete: " + std::to_string(bytes->size()) + " of " + *len + " bytes");
  }
  if (bytes->empty()) co_return fail("the update download is empty");
  TOLVA_CO_TRY(verify_minisign(key, update->signature, *bytes));
  // Only a verified download is announced as finished.
  emit(OrderedJson{{"event", "Finished"}});
  auto install_job = [p = temp.path, t = config_.target] { return install_file(p, t); };
  auto installed = co_await run_blocking(std::move(install_job));
  if (!installed) co_return std::move(installed).take_error();
  temp.keep = true;
  co_return Result<void>();
}

}  // namespace tolva
