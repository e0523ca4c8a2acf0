#include "install/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "core/files.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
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
  return true;
}

std::string joined(const std::vector<std::string_view>& steps, std::size_t count) {
  std::string p;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) p += '/';
    p += steps[i];
  }
  return p;
}

bool kernel_has_openat2() {
#ifdef SYS_openat2
  static const bool has = [] {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return has;
#else
  return false;
#endif
}

// The process's file-creation mask, read without changing it (umask() would, for every
// thread at once); none when the kernel does not say.
std::optional<mode_t> current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

std::string errno_text(int err) { return std::strerror(err); }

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

  // Reads what is left of the stream to its end; false with the error that ended it.
  bool drain(std::string& error) {
    for (;;) {
      std::string_view block;
      if (!next(block, error)) return false;
      if (block.empty()) return true;
    }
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

// Writes the entries beneath the folder. The folders of the entry last written stay open,
// so a run of entries in one folder costs one open each, as with tar. Each step into a
// folder is a single name opened without following a link, from the descriptor of the
// folder above it: an entry can never land outside, whatever links the archive made.
class TreeWriter {
 public:
  TreeWriter(Fd root, const UnpackOptions& o) : root_(std::move(root)), kernel_(o.kernel_beneath) {
    if (auto m = current_umask()) umask_ = *m;
  }

  // Each returns true when written, false when skipped, or the error that ends the unpack.
  Result<bool> directory(const std::vector<std::string_view>& steps, archive_entry* e) {
    bool link = false;
    auto dir = folder(steps, steps.size(), link, true);
    if (!dir) return fail(dir.error());
    if (link) return false;
    dirs_.push_back({joined(steps, steps.size()), steps.size(), archive_entry_perm(e) & 0755u, times_of(e)});
    return true;
  }

  Result<bool> file(const std::vector<std::string_view>& steps, archive_entry* e, archive* in,
                    const std::string& shown) {
    bool link = false;
    auto dir = folder(steps, steps.size() - 1, link, false);
    if (!dir) return fail(dir.error());
    if (link) return false;
    const std::string leaf(steps.back());
    const mode_t mode = archive_entry_perm(e) & 0755u;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd fd(::openat(*dir, leaf.c_str(), flags, mode));
    if (!fd && errno == EEXIST) {
      TOLVA_TRY(replace(*dir, leaf, steps.size() - 1, shown));
      fd.reset(::openat(*dir, leaf.c_str(), flags, mode));
    }
    if (!fd) return fail("create " + shown + ": " + errno_text(errno));
    std::string path = joined(steps, steps.size());
    created_.push_back({path, false});

    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t at = 0;
    for (;;) {
      const int rc = archive_read_data_block(in, &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return fail(archive_error(in));
      if (offset != at && ::lseek(fd.get(), offset, SEEK_SET) < 0)
        return fail("write " + shown + ": " + errno_text(errno));
      auto* p = static_cast<const char*>(buf);
      std::size_t left = size;
      while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        // A short write of zero bytes is a full disk as well.
        if (n <= 0) return fail("write " + shown + ": " + errno_text(n < 0 ? errno : ENOSPC));
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      at = offset + static_cast<la_int64_t>(size);
    }
    const la_int64_t declared = archive_entry_size(e);
    if (at < declared && ::ftruncate(fd.get(), declared) != 0) return fail("write " + shown + ": " + errno_text(errno));
    if ((!umask_ || (mode & *umask_) != 0) && ::fchmod(fd.get(), mode) != 0)
      return fail("chmod " + shown + ": " + errno_text(errno));
    const auto t = times_of(e);
    if (::futimens(fd.get(), t.data()) != 0) return fail("set times of " + shown + ": " + errno_text(errno));
    // Some file systems report a failed write only here.
    if (::close(fd.release()) != 0) return fail("write " + shown + ": " + errno_text(errno));
    links_.erase(path);
    files_.insert(std::move(path));
    return true;
  }

  Result<bool> symlink(const std::vector<std::string_view>& steps, std::string_view target, archive_entry* e,
                       const std::string& shown) {
    std::string path = joined(steps, steps.size());
    if (!link_target_allowed(steps, target) || traversed_.contains(path)) return false;
    bool link = false;
    auto dir = folder(steps, steps.size() - 1, link, false);
    if (!dir) return fail(dir.error());
    if (link) return false;
    const std::string leaf(steps.back());
    const std::string to(target);
    if (::symlinkat(to.c_str(), *dir, leaf.c_str()) != 0) {
      if (errno != EEXIST) return fail("create link " + shown + ": " + errno_text(errno));
      TOLVA_TRY(replace(*dir, leaf, steps.size() - 1, shown));
      if (::symlinkat(to.c_str(), *dir, leaf.c_str()) != 0)
        return fail("create link " + shown + ": " + errno_text(errno));
    }
    created_.push_back({path, false});
    const auto t = times_of(e);
    (void)::utimensat(*dir, leaf.c_str(), t.data(), AT_SYMLINK_NOFOLLOW);
    files_.erase(path);
    links_.insert(std::move(path));
    return true;
  }

  // Only to a regular file this archive wrote: a link to anything else already on disk
  // would hand it a second name inside the package.
  Result<bool> hardlink(const std::vector<std::string_view>& steps, const std::vector<std::string_view>& target,
                        const std::string& shown) {
    const std::string target_path = joined(target, target.size());
    std::string path = joined(steps, steps.size());
    if (target.empty() || !files_.contains(target_path)) return false;
    if (target_path == path) return true;
    const std::string target_dir = joined(target, target.size() - 1);
    Fd from(target_dir.empty() ? ::dup(root_.get())
                               : open_beneath(root_.get(), target_dir, O_PATH | O_DIRECTORY, false, kernel_));
    if (!from) return false;
    bool link = false;
    auto dir = folder(steps, steps.size() - 1, link, false);
    if (!dir) return fail(dir.error());
    if (link) return false;
    const std::string leaf(steps.back()), target_leaf(target.back());
    if (::linkat(from.get(), target_leaf.c_str(), *dir, leaf.c_str(), 0) != 0) {
      if (errno != EEXIST) return fail("create hard link " + shown + ": " + errno_text(errno));
      TOLVA_TRY(replace(*dir, leaf, steps.size() - 1, shown));
      if (::linkat(from.get(), target_leaf.c_str(), *dir, leaf.c_str(), 0) != 0)
        return fail("create hard link " + shown + ": " + errno_text(errno));
    }
    created_.push_back({path, false});
    links_.erase(path);
    files_.insert(std::move(path));
    return true;
  }

  // The folders' modes and times, deepest first, once nothing more is written into them.
  Result<void> finish_folders() {
    frames_.clear();
    std::stable_sort(dirs_.begin(), dirs_.end(), [](const Dir& a, const Dir& b) { return a.depth > b.depth; });
    for (const auto& d : dirs_) {
      Fd fd(open_beneath(root_.get(), d.path, O_RDONLY | O_DIRECTORY, false, kernel_));
      // Replaced by a later entry: the later one counts.
      if (!fd) continue;
      if (::fchmod(fd.get(), d.mode) != 0) return fail("chmod " + printable_name(d.path) + ": " + errno_text(errno));
      if (::futimens(fd.get(), d.times.data()) != 0)
        return fail("set times of " + printable_name(d.path) + ": " + errno_text(errno));
    }
    return {};
  }

  // Removes what this unpack created, newest first; folders only once they are empty.
  void roll_back() {
    frames_.clear();
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      const auto slash = it->path.rfind('/');
      const std::string leaf = slash == std::string::npos ? it->path : it->path.substr(slash + 1);
      Fd dir(slash == std::string::npos
                 ? ::dup(root_.get())
                 : open_beneath(root_.get(), it->path.substr(0, slash), O_PATH | O_DIRECTORY, false, kernel_));
      if (dir) (void)::unlinkat(dir.get(), leaf.c_str(), it->folder ? AT_REMOVEDIR : 0);
    }
    created_.clear();
  }

 private:
  struct Frame {
    std::string name;
    Fd fd;
  };
  struct Dir {
    std::string path;
    std::size_t depth;
    mode_t mode;
    std::array<timespec, 2> times;
  };
  struct Created {
    std::string path;
    bool folder;
  };

  static std::array<timespec, 2> times_of(archive_entry* e) {
    std::array<timespec, 2> t{};
    t[1].tv_sec = archive_entry_mtime(e);
    t[1].tv_nsec = archive_entry_mtime_nsec(e);
    if (archive_entry_atime_is_set(e)) {
      t[0].tv_sec = archive_entry_atime(e);
      t[0].tv_nsec = archive_entry_atime_nsec(e);
    } else {
      t[0] = t[1];
    }
    return t;
  }

  // The descriptor of the folder made of the first `count` steps, created where missing.
  // `link` is set, and nothing opened, when a step on the way is a link on disk; with
  // `replace_last`, a link or file at the last step is replaced by the folder instead.
  Result<int> folder(const std::vector<std::string_view>& steps, std::size_t count, bool& link, bool replace_last) {
    std::size_t keep = 0;
    while (keep < frames_.size() && keep < count && frames_[keep].name == steps[keep]) ++keep;
    frames_.resize(keep);
    for (std::size_t i = keep; i < count; ++i) {
      const int parent = i == 0 ? root_.get() : frames_[i - 1].fd.get();
      std::string name(steps[i]);
      auto fd = enter(parent, name, steps, i + 1, link, replace_last && i + 1 == count);
      if (!fd) return fail(fd.error());
      if (link) return -1;
      frames_.push_back({std::move(name), Fd(*fd)});
    }
    return count == 0 ? root_.get() : frames_[count - 1].fd.get();
  }

  Result<int> enter(int parent, const std::string& name, const std::vector<std::string_view>& steps, std::size_t count,
                    bool& link, bool replace) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Into a fresh folder nothing is there yet: made first, then opened, costs no failed call.
    if (::mkdirat(parent, name.c_str(), 0755) == 0) {
      created_.push_back({joined(steps, count), true});
      const int made = ::openat(parent, name.c_str(), kFlags);
      if (made < 0) return fail("open folder " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
      return made;
    }
    if (errno != EEXIST)
      return fail("create folder " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
    int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd >= 0) return fd;
    if (errno == ENOTDIR || errno == ELOOP) {
      struct stat st {};
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail("open folder " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
      if (S_ISLNK(st.st_mode) && !replace) {
        link = true;
        return -1;
      }
      // A file, or a link an explicit folder entry replaces.
      if (::unlinkat(parent, name.c_str(), 0) != 0)
        return fail("replace " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
      links_.erase(joined(steps, count));
      files_.erase(joined(steps, count));
      errno = ENOENT;
    }
    if (errno != ENOENT) return fail("open folder " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
    if (::mkdirat(parent, name.c_str(), 0755) == 0)
      created_.push_back({joined(steps, count), true});
    else if (errno != EEXIST)
      return fail("create folder " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
    fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0) return fail("open folder " + printable_name(joined(steps, count)) + ": " + errno_text(errno));
    return fd;
  }

  // Makes room at `leaf` for a new entry: a file or link goes, an empty folder goes, a
  // folder with content stays and ends the unpack.
  Result<void> replace(int dir, const std::string& leaf, std::size_t depth, const std::string& shown) {
    if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) {
      if (errno != EISDIR || ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) != 0)
        return fail("replace " + shown + ": " + errno_text(errno));
    }
    if (frames_.size() > depth && frames_[depth].name == leaf) frames_.resize(depth);
    return {};
  }

  // A link's target, read from the link's own folder, must stay beneath the folder and
  // may pass only through real folders: not through a link this archive made or one on
  // disk. The folders it passes through are remembered, so no later entry turns one of
  // them into a link.
  bool link_target_allowed(const std::vector<std::string_view>& link_steps, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string_view> at(link_steps.begin(), link_steps.end() - 1);
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i <= target.size()) {
      std::size_t j = target.find('/', i);
      if (j == std::string_view::npos) j = target.size();
      auto step = target.substr(i, j - i);
      if (!step.empty() && step != ".") parts.push_back(step);
      i = j + 1;
    }
    std::vector<std::string> passed;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (parts[k] == "..") {
        if (at.empty()) return false;
        at.pop_back();
        continue;
      }
      at.push_back(parts[k]);
      if (k + 1 == parts.size()) break;  // the link's own end may be anything inside
      std::string p = joined(at, at.size());
      if (links_.contains(p)) return false;
      struct stat st {};
      if (::fstatat(root_.get(), p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return false;
      passed.push_back(std::move(p));
    }
    for (auto& p : passed) traversed_.insert(std::move(p));
    return true;
  }

  Fd root_;
  bool kernel_;
  std::optional<mode_t> umask_;
  std::vector<Frame> frames_;
  std::vector<Dir> dirs_;
  std::vector<Created> created_;
  std::unordered_set<std::string> files_;      // regular files written, the only hard-link targets
  std::unordered_set<std::string> links_;      // symbolic links made
  std::unordered_set<std::string> traversed_;  // folders the links made pass through
};

}  // namespace

int open_beneath(int dir_fd, const std::string& rel, int flags, bool follow_inside, bool kernel_beneath) {
#ifdef SYS_openat2
  if (kernel_beneath && kernel_has_openat2()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (follow_inside ? 0 : RESOLVE_NO_SYMLINKS);
    long fd;
    do fd = ::syscall(SYS_openat2, dir_fd, rel.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EAGAIN);
    return static_cast<int>(fd);
  }
#endif
  // One step at a time, never following a link: stricter than the kernel's form, which may
  // follow a link that stays inside.
  if (rel.empty() || rel.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  std::vector<std::string_view> steps;
  std::string_view rest = rel;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    auto step = rest.substr(0, slash);
    if (step == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!step.empty() && step != ".") steps.push_back(step);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  Fd at(::dup(dir_fd));
  if (!at) return -1;
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const std::string step(steps[i]);
    Fd next(::openat(at.get(), step.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    at = std::move(next);
  }
  if (steps.empty()) return ::openat(at.get(), ".", flags | O_CLOEXEC);
  const std::string last(steps.back());
  return ::openat(at.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

bool chmod_beneath(const fs::path& dir, const std::string& rel, unsigned mode) {
  const Fd root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  const Fd fd(open_beneath(root.get(), rel, O_RDONLY | O_NONBLOCK, true));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  return ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
}

std::string printable_name(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto byte_escape = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c == '\\')
        out += "\\\\";
      else if (c < 0x20 || c == 0x7f)
        byte_escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // One UTF-8 sequence, checked the strict way (no overlong forms, no surrogates).
    std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    if (c > 0xf4) len = 0;
    std::uint32_t cp = len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xc0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ok = false;
    if (!ok) {
      byte_escape(c);
      ++i;
      continue;
    }
    if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

Result<UnpackReport> unpack_package_archive(const fs::path& archive_path, const fs::path& dest,
                                            const UnpackOptions& options) {
  // Declared before the reader, so the reader is freed first.
  const Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(std::string("cannot open archive: ") + std::strerror(errno));
  const int fd = file.get();
  struct stat archive_st {};
  if (::fstat(fd, &archive_st) != 0) return fail(std::string("cannot open archive: ") + std::strerror(errno));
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

  // Links in the folder's own path are the user's; only those inside it are refused.
  std::error_code ec;
  fs::create_directories(dest, ec);
  Fd root(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail("extract failed: open " + path_text(dest) + ": " + errno_text(errno));
  TreeWriter writer(std::move(root), options);

  const std::uint64_t archive_bytes = static_cast<std::uint64_t>(archive_st.st_size);
  const std::uint64_t by_ratio = archive_bytes > options.max_bytes / std::max<std::uint64_t>(options.max_ratio, 1)
                                     ? options.max_bytes
                                     : archive_bytes * options.max_ratio;
  const std::uint64_t limit = std::min(options.max_bytes, std::max(options.ratio_floor, by_ratio));

  UnpackReport report;
  std::uint64_t expanded = 0;
  std::uint64_t seen = 0;
  std::vector<std::string_view> steps;
  std::vector<std::string_view> link_steps;
  auto failed = [&](const std::string& why) -> Result<UnpackReport> {
    writer.roll_back();
    return fail("extract failed: " + why);
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return failed(archive_error(in.get()));
    if (++seen > options.max_entries)
      return failed("the archive holds more than " + std::to_string(options.max_entries) +
                    " entries, far more than any gateway package; refused");

    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const std::string shown = printable_name(name);
    const auto type = archive_entry_filetype(entry);
    const char* hard = archive_entry_hardlink(entry);
    bool inside = relative_steps(name, steps);
    // The folder itself: its mode and times are the user's.
    if (inside && steps.empty() && type == AE_IFDIR && !hard) continue;
    inside = inside && !steps.empty();
    const std::string hard_name = hard ? hard : "";
    if (inside && hard) inside = relative_steps(hard_name, link_steps) && !link_steps.empty();
    // Devices, fifos and sockets have no place in a package.
    if (inside && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK && !hard) inside = false;
    if (!inside) {
      report.skipped.push_back(name);
      continue;
    }

    Result<bool> done = false;
    if (hard) {
      done = writer.hardlink(steps, link_steps, shown);
    } else if (type == AE_IFDIR) {
      done = writer.directory(steps, entry);
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      done = writer.symlink(steps, target ? target : "", entry, shown);
    } else {
      const la_int64_t size = archive_entry_size(entry);
      if (size > 0) expanded += static_cast<std::uint64_t>(size);
      if (size < 0 || expanded > limit)
        return failed("the archive expands to more than " + std::to_string(limit >> 20) + " MB (at " + shown +
                      "), far beyond any gateway package; refused");
      done = writer.file(steps, entry, in.get(), shown);
    }
    if (!done) return failed(done.error());
    if (*done)
      ++report.entries;
    else
      report.skipped.push_back(name);
  }
  // The tar end marker is not the stream's end: the gzip trailer's checksum and length
  // come after it, and altered content shows only there.
  if (feeder) {
    std::string error;
    if (!feeder->drain(error)) return failed(error);
  }
  if (auto f = writer.finish_folders(); !f) return failed(f.error());
  return report;
}

}  // namespace tolva
