/*
 * Creates the files, folders and links of one unpack beneath a held root descriptor. Files and
 * links get their parent from folder(), which keeps the open folders of the last path in frames_,
 * and then create their leaf there; a false result means skipped, and after an error the caller is
 * expected to call roll_back. For that undo created_ logs what was made, in order, while files_,
 * links_ and traversed_ remember paths so that later links can be judged against them. Folder
 * modes and times wait in dirs_ until finish_folders, which must come after the last entry.
 */
#include "install/tree_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/beneath.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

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

std::array<timespec, 2> times_of(archive_entry* e) {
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

}  // namespace

std::string archive_error(archive* a) {
  const char* s = archive_error_string(a);
  return s ? s : "unknown archive error";
}

TreeWriter::TreeWriter(Fd root, bool kernel_beneath) : root_(std::move(root)), kernel_(kernel_beneath) {
  if (auto m = current_umask()) umask_ = *m;
}

Result<bool> TreeWriter::directory(const std::vector<std::string_view>& steps, archive_entry* e) {
  bool link = false;
  auto dir = folder(steps, steps.size(), link, true);
  if (!dir) return fail(dir.error());
  if (link) return false;
  // Only noted here: a mode such as 0555 set now could stop later entries from being created
  // inside, and each of those would change the folder's time again. The 0755 mask turns 0777 into
  // 0755.
  dirs_.push_back({joined(steps, steps.size()), steps.size(), archive_entry_perm(e) & 0755u, times_of(e)});
  return true;
}

Result<bool> TreeWriter::file(const std::vector<std::string_view>& steps, archive_entry* e, archive* in,
                              const std::string& shown) {
  bool link = false;
  auto dir = folder(steps, steps.size() - 1, link, false);
  if (!dir) return fail(dir.error());
  if (link) return false;
  const std::string leaf(steps.back());
  const mode_t mode = archive_entry_perm(e) & 0755u;
  // O_EXCL makes the open fail on anything already there, so an existing file is unlinked and made
  // anew, never written into; its other hard links keep their content.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd fd(::openat(*dir, leaf.c_str(), flags, mode));
  if (!fd && errno == EEXIST) {
    TOLVA_TRY(replace(*dir, leaf, steps.size() - 1, shown));
    fd.reset(::openat(*dir, leaf.c_str(), flags, mode));
  }
  if (!fd) return fail("create " + shown + ": " + errno_text(errno));
  std::string path = joined(steps, steps.size());
  // Logged before the data is written, so a write that fails halfway is undone too.
  created_.push_back({path, false});

  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t at = 0;
  for (;;) {
    const int rc = archive_read_data_block(in, &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_error(in));
    // Sparse entries come as blocks with their own offsets; seeking over a gap leaves a hole that
    // reads as zeros.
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
  // A hole at the end has no block: when the data stops at 4096 and the entry declares 10000, this
  // extends the file to 10000.
  if (at < declared && ::ftruncate(fd.get(), declared) != 0) return fail("write " + shown + ": " + errno_text(errno));
  // The open already gave the mode less the umask, so a chmod is needed only where the mask took a
  // bit: 0755 with mask 022 loses none, with 077 it loses 055. An unknown mask always gets the
  // chmod.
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

Result<bool> TreeWriter::symlink(const std::vector<std::string_view>& steps, std::string_view target, archive_entry* e,
                                 const std::string& shown) {
  std::string path = joined(steps, steps.size());
  // Judged before anything on disk changes. A path that an earlier link's target passes through
  // may not become a link itself, or that target would lead somewhere other than where it was
  // checked.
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

Result<bool> TreeWriter::hardlink(const std::vector<std::string_view>& steps,
                                  const std::vector<std::string_view>& target, const std::string& shown) {
  const std::string target_path = joined(target, target.size());
  std::string path = joined(steps, steps.size());
  // Only a file this unpack made can be linked to, not one that was there before nor a symbolic
  // link, so the archive must list the target first.
  if (target.empty() || !files_.contains(target_path)) return false;
  // A link to itself is done already; going on would meet EEXIST and have replace() remove the
  // only copy.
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

Result<void> TreeWriter::finish_folders() {
  frames_.clear();
  // Deepest first, so a parent's final mode cannot bar the way to its children. The sort is
  // stable: of two entries for one folder, the later in the archive is applied last and wins.
  std::stable_sort(dirs_.begin(), dirs_.end(), [](const Dir& a, const Dir& b) { return a.depth > b.depth; });
  for (const auto& d : dirs_) {
    Fd fd(open_beneath(root_.get(), d.path, O_RDONLY | O_DIRECTORY, false, kernel_));
    // Replaced by a later entry: the later one counts.
    if (!fd) continue;
    if (::fchmod(fd.get(), d.mode) != 0) return fail("chmod " + printable(d.path) + ": " + errno_text(errno));
    if (::futimens(fd.get(), d.times.data()) != 0)
      return fail("set times of " + printable(d.path) + ": " + errno_text(errno));
  }
  return {};
}

void TreeWriter::roll_back() {
  frames_.clear();
  // Newest first, so a folder is emptied before its own turn. Failures are ignored: a folder that
  // also holds something this unpack did not make is not empty and stays.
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

Result<int> TreeWriter::folder(const std::vector<std::string_view>& steps, std::size_t count, bool& link,
                               bool replace_last) {
  // Reuses the open folders this path shares with the last one: with a, b, c open and a/b/d
  // wanted, a and b stay, c is closed and only d is entered. The descriptor returned belongs to
  // frames_ or root_, so callers must not close it and may use it only until the next call.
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

Result<int> TreeWriter::enter(int parent, const std::string& name, const std::vector<std::string_view>& steps,
                              std::size_t count, bool& link, bool replace) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // Into a fresh folder nothing is there yet: made first, then opened, costs no failed call.
  if (::mkdirat(parent, name.c_str(), 0755) == 0) {
    created_.push_back({joined(steps, count), true});
    const int made = ::openat(parent, name.c_str(), kFlags);
    if (made < 0) return fail("open folder " + printable(joined(steps, count)) + ": " + errno_text(errno));
    return made;
  }
  if (errno != EEXIST) return fail("create folder " + printable(joined(steps, count)) + ": " + errno_text(errno));
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd >= 0) return fd;
  if (errno == ENOTDIR || errno == ELOOP) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("open folder " + printable(joined(steps, count)) + ": " + errno_text(errno));
    if (S_ISLNK(st.st_mode) && !replace) {
      link = true;
      return -1;
    }
    // A file, or a link an explicit folder entry replaces.
    if (::unlinkat(parent, name.c_str(), 0) != 0)
      return fail("replace " + printable(joined(steps, count)) + ": " + errno_text(errno));
    links_.erase(joined(steps, count));
    files_.erase(joined(steps, count));
    // Sends the code on into the creation below, as if nothing had been there.
    errno = ENOENT;
  }
  if (errno != ENOENT) return fail("open folder " + printable(joined(steps, count)) + ": " + errno_text(errno));
  if (::mkdirat(parent, name.c_str(), 0755) == 0)
    created_.push_back({joined(steps, count), true});
  else if (errno != EEXIST)
    return fail("create folder " + printable(joined(steps, count)) + ": " + errno_text(errno));
  fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0) return fail("open folder " + printable(joined(steps, count)) + ": " + errno_text(errno));
  return fd;
}

Result<void> TreeWriter::replace(int dir, const std::string& leaf, std::size_t depth, const std::string& shown) {
  // A missing leaf is as good as removed. AT_REMOVEDIR takes only an empty folder, so one with
  // content ends the unpack with an error.
  if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT) {
    if (errno != EISDIR || ::unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) != 0)
      return fail("replace " + shown + ": " + errno_text(errno));
  }
  if (frames_.size() > depth && frames_[depth].name == leaf) frames_.resize(depth);
  return {};
}

// Follows the target step by step as text, starting at the link's own folder, so link_steps must
// hold at least one step. For a link a/l to ../b/c/x, the ".." empties the path, b and b/c are
// checked, and x is the end; ../../x would climb past the root and is refused.
bool TreeWriter::link_target_allowed(const std::vector<std::string_view>& link_steps, std::string_view target) {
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
    // Dropping a step for ".." matches what the kernel does only while no step is a link. links_
    // knows those made here, the fstatat finds those already on disk; shorter paths are checked
    // first, so it passes through none.
    if (links_.contains(p)) return false;
    struct stat st {};
    if (::fstatat(root_.get(), p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return false;
    passed.push_back(std::move(p));
  }
  // Recorded only when the whole target is accepted, so a refused target blocks no later entry.
  for (auto& p : passed) traversed_.insert(std::move(p));
  return true;
}

}  // namespace tolva
