/*
 * Finds a newer build of the running program, checks it and puts it in the program's place.
 * check() asks the configured endpoints in turn and leaves a newer version in found_, guarded by
 * mu_; download_and_install() refuses to start until one is there. From then on the order is
 * fixed: download to a private folder, length checks, signature check, copy beside the target,
 * rename over it. A failure at one step ends the chain before the next. Verification and
 * installation are handed to run_blocking and read the download through the same descriptor.
 */
#include "shell/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/files.hpp"
#include "core/held_temp_dir.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "core/version_text.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space at the end belongs to the prefix: read_signature cuts exactly this many characters,
// and what remains must match the signed comment byte for byte.
constexpr std::string_view kTrusted = "trusted comment: ";

// What the key and signature files and the update document's version may be padded with.
constexpr std::string_view kBlanks = " \t\r\n";

// Decodes padded, standard-alphabet Base64 after trimming its ends; a stray character inside, even
// a line break, gives nullopt. Empty text decodes to an empty string, so callers check the decoded
// size as well.
std::optional<std::string> base64_decode(std::string_view text) {
  const std::string_view t = trim(text, kBlanks);
  // Four characters carry at most three bytes, so a buffer as long as the text is large enough: a
  // 56-character key line fills 42 bytes, and the resize below drops the rest.
  std::string out(t.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(), t.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Splits at line feeds and drops one carriage return per line, so files with either line ending
// read alike. Blank lines are kept, since read_signature finds its lines by position; a final line
// feed adds no extra line.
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
  const std::string_view t = trim(text, kBlanks);
  if (t.starts_with(kUntrusted)) return std::string(t);
  // The decoded text must begin with the comment prefix. A bare key line is valid Base64 too, but
  // decodes to raw key bytes, so it fails this test and is returned undecoded for the key parser.
  if (auto decoded = base64_decode(t); decoded && decoded->starts_with(kUntrusted)) return *decoded;
  return std::string(t);
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign shows the id as the little-endian 64-bit number in hexadecimal.
  char buf[17];
  std::uint64_t n = 0;
  // Starts from the last byte, so id[7] ends up as the highest digits: the bytes 01 02 03 04 05 06
  // 07 08 print as 0807060504030201.
  for (int i = 7; i >= 0; --i) n = (n << 8) | id[i];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(n));
  return buf;
}

// The static runs sodium_init once, even with several threads arriving together, and keeps its
// answer: after a failure, every later call in this process reports failure too.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::vector<std::uint64_t> version_parts(std::string_view v) {
  std::string_view s = trim(v, kBlanks);
  s = s.starts_with('V') ? s.substr(1) : drop_v(s);
  // Build metadata and pre-release tags do not take part in the order.
  if (auto cut = s.find_first_of("-+"); cut != std::string_view::npos) s = s.substr(0, cut);
  return version_numbers(s, VersionPart::Leading);
}

// A member of another type counts as absent, so a numeric "version" is reported as a missing
// version instead of throwing.
std::string text_member(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Turns a document into an UpdateInfo or names the first thing wrong with it. Version, url and
// signature must be non-empty strings; notes and pub_date may be missing and are then left empty.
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
  // Size may be left out, but a bad one refuses the document instead of being ignored. Zero,
  // negative, fractional and quoted numbers fail, as does anything above 512 MiB: 536870912
  // passes, 536870913 does not.
  if (auto size = entry->find("size"); size != entry->end()) {
    if (!size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxUpdateDownload)
      return fail("the update for " + config.platform + " has an invalid size");
    info.size = size->get<std::uint64_t>();
  }
  return info;
}

// Copies the whole of `from` (from its start) into `to`.
Result<void> copy_fd(int from, int to) {
  // The offset is kept here and pread leaves the descriptor's own position alone, so the copy
  // begins at the first byte whatever was read through the descriptor before.
  off_t off = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::pread(from, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the downloaded update: " + os_error_text(errno));
    if (n == 0) return {};
    off += n;
    // One write may take only part of the buffer: if 40000 of 65536 bytes go out, the next round
    // sends the other 25536 from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail("cannot write the update: " + os_error_text(errno));
      done += w;
    }
  }
}

// A new, empty file beside the target, so that the final rename stays on one file system.
Result<fs::path> make_temp_beside(const fs::path& target) {
  // mkstemp replaces the X characters inside this string, so it must be writable and afterwards
  // holds the real name. The leading dot keeps the file out of plain directory listings.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    return fail("cannot create the update file in " + target.parent_path().string() + ": " + os_error_text(errno));
  ::close(fd);
  // The file stays on disk, empty, to reserve its name; from here the caller has to rename or
  // remove it.
  return fs::path(pattern);
}

// Gives the temporary file its mode, flushes it and renames it over the target. Errors are
// returned only up to and including the rename, so a failure means the target has not been
// replaced.
Result<void> install_file(const fs::path& temp, const fs::path& target) {
  struct stat st {};
  mode_t mode = 0755;
  // mkstemp creates files with mode 0600, which nobody could execute. The mask takes over the old
  // program's permission bits without its file type; 0755 serves when there is no old file.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  if (::chmod(temp.c_str(), mode) != 0) return fail("cannot set the update's mode: " + os_error_text(errno));
  // This flush covers the mode change as well and is done as far as possible: if the file cannot
  // be opened for reading, the installation goes on, its contents having been flushed by the
  // caller.
  int fd = ::open(temp.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // Within one file system the rename swaps the name in a single step, so the path leads to the
  // whole old or the whole new program. A process running the old file keeps it.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail("cannot replace " + target.string() + ": " + os_error_text(errno));
  // The new name lives in the directory, so flushing the directory lets the rename survive a power
  // cut. Errors are ignored because the replacement has already happened.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// Removes its file when it goes out of scope, which covers each early return of the install job.
// The error_code overload keeps a failed removal from throwing out of the destructor.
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

// Url, signature and size are left out, and an empty pub_date becomes null, not an empty string.
OrderedJson UpdateInfo::to_json() const {
  OrderedJson j;
  j["version"] = version;
  j["currentVersion"] = current_version;
  j["date"] = pub_date.empty() ? OrderedJson(nullptr) : OrderedJson(pub_date);
  j["body"] = notes;
  return j;
}

// Takes the first line that is neither blank nor an untrusted comment as the key and ignores what
// follows. Without such a line the decoded key is empty and fails the length check.
Result<MinisignKey> parse_minisign_public_key(std::string_view text) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  std::string file = file_text(text);
  auto lines = lines_of(file);
  std::string key_line;
  for (const auto& l : lines) {
    if (trim(l, kBlanks).empty() || l.starts_with(kUntrusted)) continue;
    key_line = trim(l, kBlanks);
    break;
  }
  auto raw = base64_decode(key_line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key; the copies below rely
  // on this check for their fixed offsets.
  if (!raw || raw->size() != 42) return fail("the updater's public key is not a minisign public key");
  if (raw->substr(0, 2) != "Ed") return fail("the updater's public key has an unknown algorithm");
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

namespace {

// A signature file taken apart: its algorithm ("Ed" signs the file itself, "ED" its
// BLAKE2b-512 digest), the signature bytes and what signs the trusted comment.
struct SignatureParts {
  std::string alg;
  std::string sig;  // the 64 signature bytes
  std::string trusted_comment;
  std::string global;
};

// Only takes the signature apart and compares key ids; nothing is proven until finish_verify has
// succeeded. The four lines are read by position: untrusted comment, signature, trusted comment,
// signature over that comment.
Result<SignatureParts> read_signature(const MinisignKey& key, std::string_view signature) {
  if (!sodium_ready()) return fail("libsodium could not be initialised");
  auto lines = lines_of(file_text(signature));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the update's signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, which starts at
  // offset 10.
  if (!sig || sig->size() != 74) return fail("the update's signature is not a minisign signature");
  SignatureParts parts;
  parts.alg = sig->substr(0, 2);
  if (parts.alg != "Ed" && parts.alg != "ED") return fail("the update's signature uses an unknown algorithm");
  std::array<std::uint8_t, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  // Comparing ids before any cryptography lets a file signed with a different key be reported as
  // such, with both ids, and not as a damaged download.
  if (id != key.key_id)
    return fail("the update is signed by another key (key id " + key_id_text(id) + ", expected " +
                key_id_text(key.key_id) + ")");
  parts.sig = sig->substr(10);
  parts.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  // A last line that does not decode leaves global empty; finish_verify then refuses it by its
  // length.
  if (global) parts.global = std::move(*global);
  return parts;
}

// `verified` is crypto_sign_verify_detached's answer for the file (or its digest).
Result<void> finish_verify(const MinisignKey& key, const SignatureParts& parts, int verified) {
  if (verified != 0) return fail("the update's signature does not match the downloaded file");
  // The trusted comment is signed together with the signature itself.
  if (parts.global.size() != crypto_sign_BYTES)
    return fail("the update's signature has no valid trusted comment signature");
  // The signed message is the 64 raw signature bytes followed directly by the comment without its
  // prefix. This ties the comment to this one signature, so a comment taken from another release
  // fails.
  std::string signed_comment = parts.sig + parts.trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(parts.global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("the update's trusted comment is not signed by the updater's key");
  return {};
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Reads by offset or through a mapping from offset 0, so the descriptor's position neither matters
// nor changes. It blocks for as long as the file takes to read, so coroutines should call it
// through run_blocking.
Result<void> verify_minisign_file(const MinisignKey& key, std::string_view signature, int fd, std::uint64_t size) {
  TOLVA_ASSIGN(SignatureParts parts, read_signature(key, signature));
  int verified;
  if (parts.alg == "ED") {
    // The digest is taken piece by piece: the file never sits in memory whole.
    crypto_generichash_state state;
    // No key and the largest output, 64 bytes, give the plain BLAKE2b-512 digest that "ED"
    // signatures are made over; another length would give a different digest, not a shortened one.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buf(1 << 20);
    std::uint64_t off = 0;
    while (off < size) {
      ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(off));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("cannot read the downloaded update: " + os_error_text(errno));
      // Without this, a file shorter than size would keep the loop running for ever, as off would
      // stop growing.
      if (n == 0) return fail("cannot read the downloaded update: it ended early");
      crypto_generichash_update(&state, buf.data(), static_cast<unsigned long long>(n));
      off += static_cast<std::uint64_t>(n);
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    verified = crypto_sign_verify_detached(bytes_of(parts.sig), digest, sizeof digest, key.key.data());
  } else {
    // The legacy algorithm signs the whole file; it is mapped, not read into our heap.
    if (size == 0) return fail("the update download is empty");
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return fail("cannot read the downloaded update: " + os_error_text(errno));
    verified = crypto_sign_verify_detached(bytes_of(parts.sig), static_cast<const unsigned char*>(map), size,
                                           key.key.data());
    ::munmap(map, size);
  }
  // Both branches only record libsodium's answer, so the mapping is released before a mismatch is
  // reported and both algorithms go through the same trusted comment check.
  return finish_verify(key, parts, verified);
}

// Parts compare as numbers, not text: 1.10 against 1.9 gives 1, since 10 is greater than 9, and
// 1.2 against 1.2.0 gives 0.
int compare_versions(std::string_view a, std::string_view b) {
  auto pa = version_parts(a), pb = version_parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Returns an empty path on failure, which download_and_install refuses as a target. Once the
// running file has been replaced, Linux adds " (deleted)" to this link, so read it before an
// install, not after.
fs::path running_program_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  // A download killed with the program left its folder, up to a whole program's size.
  remove_unheld_temp_dirs(temp_folder(), kUpdateTempPrefix);
}

// An endpoint that fails in any of the ways below is noted in last_error and the next is tried.
// The first valid document settles the matter, even when it offers nothing newer; if none is
// valid, found_ keeps its earlier value.
Task<Result<std::optional<UpdateInfo>>> Updater::check() {
  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : config_.endpoints) {
    HttpRequest req;
    req.url = endpoint;
    req.headers = {{"Accept", "application/json"}};
    req.timeout = std::chrono::seconds(30);
    req.max_body = kMaxUpdateDocument;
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
    // Taken after the loop's last co_await: a coroutine may resume on another thread, and a
    // std::mutex has to be unlocked by the thread that locked it.
    std::lock_guard lk(mu_);
    if (compare_versions(info->version, config_.current_version) <= 0) {
      // Forgets an update found earlier, so that a later install cannot fetch one that is no
      // longer on offer.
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
    // Works on a copy, so a check() running meanwhile cannot change the url or signature halfway,
    // and the lock is gone before the first co_await. found_ is not cleared, so a failed install
    // can be tried again without a new check.
    std::lock_guard lk(mu_);
    update = found_;
  }
  if (!update) co_return fail("no update to install: check for updates first");
  if (config_.target.empty()) co_return fail("the installed program could not be found");
  // Parsed before the download, so an unusable key costs no traffic.
  TOLVA_CO_ASSIGN(MinisignKey key, parse_minisign_public_key(config_.pubkey));
  // Nothing is written beside the program before the signature holds.
  // The download's own folder, this user's only, so that nobody else can swap the file
  // between its check and its installation; held while it is used, so a download killed
  // with the program is told apart and removed at the next start.
  const HeldTempDir dir(kUpdateTempPrefix);
  if (dir.path().empty()) co_return fail("cannot create the update's temporary folder: " + dir.error());
  const fs::path download = dir.path() / "update";
  const std::uint64_t limit = update->size.value_or(kMaxUpdateDownload);

  struct Progress {
    bool started = false;
    std::uint64_t seen = 0;
  };
  // Shared because the callback is moved into the download options while this coroutine calls
  // start itself later; both must see the same started flag.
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
  opts.max_bytes = limit;
  // Turns running totals into steps: totals of 1000 and then 2500 send chunkLength 1000 and 1500.
  // A total that has not grown sends no Progress event.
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
  auto r = co_await http_download(std::move(req), download, std::move(opts));
  if (!r) co_return fail("the update download failed: " + r.error());
  if (!r->is_success())
    co_return fail("the update download failed: HTTP " + std::to_string(r->status) + " " + r->reason);
  // Makes sure Started goes out even if the download reported no progress, then with a null
  // contentLength; otherwise the started flag makes this do nothing.
  start(std::nullopt);

  // The file is checked and copied through one descriptor, so what is installed is what
  // was verified.
  Fd file(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) co_return fail("cannot read the downloaded update: " + os_error_text(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) co_return fail("cannot read the downloaded update: " + os_error_text(errno));
  const auto got = static_cast<std::uint64_t>(st.st_size);
  if (auto len = r->header("Content-Length")) {
    if (*len != std::to_string(got))
      co_return fail("the update download is incomplete: " + std::to_string(got) + " of " + *len + " bytes");
  }
  // The limit above only stops a download that is too long; this catches one that is too short,
  // also when the server sent no Content-Length.
  if (update->size && *update->size != got)
    co_return fail("the update download is incomplete: " + std::to_string(got) + " of " +
                   std::to_string(*update->size) + " bytes");
  if (got == 0) co_return fail("the update download is empty");
  const int fd = file.get();
  // Named (the coroutine rule, core/async.hpp).
  auto verify_job = [&key, sig = update->signature, fd, got] { return verify_minisign_file(key, sig, fd, got); };
  auto verified = co_await run_blocking(std::move(verify_job));
  if (!verified) co_return std::move(verified).take_error();
  auto install_job = [fd, t = config_.target]() -> Result<void> {
    TOLVA_ASSIGN(fs::path temp_path, make_temp_beside(t));
    // Declared before out, so on an early return the descriptor is closed first and the file
    // removed after it.
    TempFile temp{temp_path};
    Fd out(::open(temp.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out) return fail("cannot write the update beside the program: " + os_error_text(errno));
    TOLVA_TRY(copy_fd(fd, out.get()));
    // Some file systems report a failed write only at fsync or close, so both are checked before
    // the rename. release() gives up ownership so that Fd does not close the number again; if
    // fsync fails, release is not reached and Fd still closes it.
    if (::fsync(out.get()) != 0 || ::close(out.release()) != 0)
      return fail("cannot write the update beside the program: " + os_error_text(errno));
    TOLVA_TRY(install_file(temp.path, t));
    // Set only after the rename, when the temporary name is gone; if install_file fails, the
    // destructor removes the copy.
    temp.keep = true;
    return {};
  };
  auto installed = co_await run_blocking(std::move(install_job));
  // Leaves without a Finished event, as the earlier failures do, so a listener that saw Started
  // learns of the failure from the returned result.
  if (!installed) co_return std::move(installed).take_error();
  // Announced only once the verified file stands in the program's place: the page takes
  // Finished as the update being ready.
  emit(OrderedJson{{"event", "Finished"}});
  co_return Result<void>();
}

}  // namespace tolva
