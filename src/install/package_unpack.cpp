#include "install/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/files.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
std::string archive_error(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

// The entry's path split into steps, without "." and empty steps; nothing when it is
// absolute or holds "..".
bool relative_steps(std::string_view path, std::vector<std::string_view>& steps) {
  steps.clear();
  if (path.empty() || path.front() == '/') return false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto step = path.substr(i, j - i);
    if (step == "..") return false;
    if (!step.empty() && step != ".") steps.push_back(step);
    i = j + 1;
  }
  return !steps.empty();
}

// A symbolic link stays inside when its target, read from the link's own folder, never
// climbs above the target folder.
bool link_stays_inside(const std::vector<std::string_view>& link_steps, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(link_steps.size()) - 1;  // folders above the link
  std::size_t i = 0;
  while (i <= target.size()) {
    std::size_t j = target.find('/', i);
    if (j == std::string_view::npos) j = target.size();
    auto step = target.substr(i, j - i);
    if (step == "..") {
      if (--depth < 0) return false;
    } else if (!step.empty() && step != ".") {
      ++depth;
    }
    i = j + 1;
  }
  return true;
}

fs::path joined(const fs::path& base, const std::vector<std::string_view>& steps) {
  fs::path p = base;
  for (auto s : steps) p /= std::string(s);
  return p;
}

// The gzip layer inflated on a thread of its own, a few blocks ahead of the reader: GNU tar
// gets the same overlap by piping through gzip, and writing tens of thousands of files
// leaves a core idle otherwise. Concatenated members are read as one stream, as gzip does.
class GzipFeeder {
 public:
  static constexpr std::size_t kBlock = 1 << 20;
  static constexpr std::size_t kAhead = 8;

  explicit GzipFeeder(int fd) : fd_(fd), worker_([this] { run(); }) {}
  ~GzipFeeder() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  GzipFeeder(const GzipFeeder&) = delete;
  GzipFeeder& operator=(const GzipFeeder&) = delete;

  // The next inflated block (empty at the end), or the error that ended the stream. The
  // block stays valid until the next call.
  bool next(std::string_view& out, std::string& error) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !ready_.empty() || done_; });
    if (!ready_.empty()) {
      current_ = std::move(ready_.front());
      ready_.pop_front();
      lk.unlock();
      cv_.notify_all();
      out = current_;
      return true;
    }
    if (error_) {
      error = *error_;
      return false;
    }
    out = {};
    return true;
  }

 private:
  void finish(std::optional<std::string> error) {
    std::lock_guard lk(mu_);
    done_ = true;
    error_ = std::move(error);
    cv_.notify_all();
  }
  bool push(std::string block) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_.size() < kAhead || stop_; });
    if (stop_) return false;
    ready_.push_back(std::move(block));
    cv_.notify_all();
    return true;
  }

  void run() {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return finish("cannot start the decompressor");
    std::string in(kBlock, '\0');
    std::string out(kBlock, '\0');
    bool member_open = false;  // inside a gzip member (its end not yet seen)
    bool between_members = false;
    bool at_end = false;
    std::optional<std::string> error;
    while (!error && !at_end) {
      ssize_t n;
      do n = ::read(fd_, in.data(), in.size());
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        error = std::string("read error: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        if (member_open) error = "truncated gzip input";
        break;
      }
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
      while (z.avail_in > 0) {
        // After a member, only another member's header continues the stream; anything
        // else is trailing padding, which gzip and libarchive ignore too.
        if (!member_open && between_members && *z.next_in != 0x1f) {
          at_end = true;
          break;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        member_open = true;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        if (made > 0 && !push(out.substr(0, made))) {
          at_end = true;
          break;
        }
        if (rc == Z_STREAM_END) {
          member_open = false;
          between_members = true;
          inflateReset(&z);
          continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          error = std::string("gzip decompression failed: ") + (z.msg ? z.msg : "invalid data");
          break;
        }
      }
    }
    inflateEnd(&z);
    finish(std::move(error));
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> ready_;
  std::string current_;
  bool done_ = false;
  bool stop_ = false;
  std::optional<std::string> error_;
  std::thread worker_;  // last: started once the rest is in place
};

la_ssize_t feed_block(archive* a, void* data, const void** buf) {
  auto* feeder = static_cast<GzipFeeder*>(data);
  std::string_view block;
  std::string error;
  if (!feeder->next(block, error)) {
    archive_set_error(a, EIO, "%s", error.c_str());
    return -1;
  }
  *buf = block.data();
  return static_cast<la_ssize_t>(block.size());
}

bool starts_like_gzip(int fd) {
  unsigned char magic[2] = {0, 0};
  const ssize_t n = ::pread(fd, magic, 2, 0);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

Result<UnpackReport> unpack_package_archive(const fs::path& archive_path, const fs::path& dest_in) {
  std::error_code ec;
  // Links in the folder's own path are the user's; only those inside it are refused.
  fs::path dest = fs::weakly_canonical(dest_in, ec);
  if (ec) dest = dest_in;

  // Declared before the reader, so the reader is freed first.
  const Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(std::string("cannot open archive: ") + std::strerror(errno));
  const int fd = file.get();
  std::unique_ptr<GzipFeeder> feeder;
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return fail("cannot open archive: out of memory");
  archive_read_support_format_tar(in.get());
  int opened;
  if (starts_like_gzip(fd)) {
    feeder = std::make_unique<GzipFeeder>(fd);
    opened = archive_read_open(in.get(), feeder.get(), nullptr, feed_block, nullptr);
  } else {
    // Not gzip: libarchive says what it is not.
    archive_read_support_filter_gzip(in.get());
    opened = archive_read_open_fd(in.get(), fd, 1 << 20);
  }
  if (opened != ARCHIVE_OK) return fail("cannot open archive: " + archive_error(in.get()));

  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!out) return fail("extract failed: out of memory");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_write_disk_set_standard_lookup(out.get());

  UnpackReport report;
  std::vector<std::string_view> steps;
  std::vector<std::string_view> link_steps;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail("extract failed: " + archive_error(in.get()));

    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    bool inside = relative_steps(name, steps);
    if (inside && type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      inside = link_stays_inside(steps, target ? target : "");
    }
    const char* hard = archive_entry_hardlink(entry);
    std::string hard_name = hard ? hard : "";
    if (inside && hard) inside = relative_steps(hard_name, link_steps);
    // Devices, fifos and sockets have no place in a package.
    if (inside && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && !hard) inside = false;
    if (!inside) {
      report.skipped.push_back(name);
      continue;
    }

    archive_entry_set_pathname(entry, joined(dest, steps).c_str());
    if (hard) archive_entry_set_hardlink(entry, joined(dest, link_steps).c_str());
    const mode_t mode = archive_entry_perm(entry);
    archive_entry_set_perm(entry, mode & 0755);
    archive_entry_set_uid(entry, ::geteuid());
    archive_entry_set_gid(entry, ::getegid());

    rc = archive_write_header(out.get(), entry);
    if (rc == ARCHIVE_FAILED) {
      // Refused by the disk writer: an entry that would be written through a link.
      report.skipped.push_back(name);
      continue;
    }
    if (rc < ARCHIVE_WARN) return fail("extract failed: " + archive_error(out.get()));
    if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
      const void* buf = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        rc = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return fail("extract failed: " + archive_error(in.get()));
        if (archive_write_data_block(out.get(), buf, size, offset) < ARCHIVE_WARN)
          return fail("extract failed: " + archive_error(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail("extract failed: " + archive_error(out.get()));
    ++report.entries;
  }
  // Folders' modes and times are applied here, deepest first.
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail("extract failed: " + archive_error(out.get()));
  return report;
}

}  // namespace tolva
