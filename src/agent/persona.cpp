#include "agent/persona.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include "core/files.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

constexpr const char* kNoHome = "无法定位用户 HOME 目录";

std::optional<std::uint64_t> mtime_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::int64_t now_seconds() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

struct HistoryEntry {
  std::string file;
  std::int64_t timestamp;
};

Result<std::vector<HistoryEntry>> backups_of(const fs::path& dir, std::string_view name) {
  std::vector<HistoryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string file = it->path().filename().string();
    if (auto ts = backup_timestamp(file, name)) out.push_back({std::move(file), *ts});
  }
  // Newest first; equal timestamps keep the listing's order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
  return out;
}

// Creates the backup file without ever replacing one: a second backup within the same
// second takes the next free second instead of overwriting the first. The backup gets the
// persona file's own mode, so a private file does not become readable by others here.
Result<void> write_new_backup(const fs::path& dir, const std::string& name, std::string_view content, mode_t mode) {
  std::int64_t ts = now_seconds();
  for (int tries = 0; tries < 1000; ++tries, ++ts) {
    const fs::path p = dir / (name + "." + std::to_string(ts) + ".bak");
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error_text(errno));
    }
    (void)::fchmod(fd, mode & 0777);
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        ::unlink(p.c_str());
        return fail(os_error_text(err));
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(os_error_text(errno));
    return {};
  }
  return fail("no free backup name");
}

constexpr const char* kLinkLeaves = "链接指向工作区之外";

// What a persona file's name stands for in the workspace. The agent writes in this folder
// too, so a name may be a link; one that resolves outside the workspace is never read,
// written through, replaced or copied into a backup.
enum class EntryKind {
  Missing,      // nothing of that name
  Plain,        // not a link (a regular file, a folder, ...)
  InsideLink,   // a link whose target lies inside the workspace
  OutsideLink,  // a link whose target lies outside it
  BrokenLink,   // a link to nothing (or a loop)
};

struct Entry {
  EntryKind kind = EntryKind::Missing;
  fs::path path;  // what to read or write: the name itself, or an inside link's target
};

bool lies_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;
    if (q == p.end() || *q != *r) return false;
  }
  return q != p.end();
}

Entry resolve_entry(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {EntryKind::Missing, p};
  if (!S_ISLNK(st.st_mode)) return {EntryKind::Plain, p};
  std::error_code ec;
  const fs::path target = fs::canonical(p, ec);
  if (ec) return {EntryKind::BrokenLink, p};
  const fs::path root = fs::canonical(p.parent_path(), ec);
  if (ec || !lies_within(root, target)) return {EntryKind::OutsideLink, p};
  return {EntryKind::InsideLink, target};
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0600;
}

}  // namespace

void to_json(OrderedJson& j, const WorkspaceMdFile& f) {
  j = OrderedJson::object();
  j["name"] = f.name;
  j["exists"] = f.exists;
  j["size"] = f.size;
  j["mtime"] = f.mtime ? OrderedJson(*f.mtime) : OrderedJson(nullptr);
}

void to_json(OrderedJson& j, const WorkspaceMdContent& c) {
  j = OrderedJson::object();
  j["name"] = c.name;
  j["path"] = c.path;
  j["content"] = c.content;
  j["exists"] = c.exists;
}

void to_json(OrderedJson& j, const WorkspaceMdBackup& b) {
  j = OrderedJson::object();
  j["name"] = b.name;
  j["path"] = b.path;
  j["timestamp"] = b.timestamp;
  j["size"] = b.size;
}

bool is_persona_file(std::string_view name) {
  return std::any_of(std::begin(kPersonaFiles), std::end(kPersonaFiles), [&](const char* n) { return name == n; });
}

Result<fs::path> workspace_dir() {
  auto home = home_dir();
  if (!home) return fail(kNoHome);
  return *home / ".openclaw" / "workspace";
}

Result<fs::path> soul_history_dir() {
  auto home = home_dir();
  if (!home) return fail(kNoHome);
  return *home / ".tolva" / "soul-history";
}

Result<fs::path> workspace_md_path(const std::string& name) {
  if (!is_persona_file(name)) return fail("不允许编辑的文件名: " + name);
  TOLVA_ASSIGN(fs::path dir, workspace_dir());
  return dir / name;
}

std::optional<std::int64_t> backup_timestamp(std::string_view entry, std::string_view name) {
  if (entry.size() < name.size() + 1 + 4 || entry.substr(0, name.size()) != name || entry[name.size()] != '.' ||
      entry.substr(entry.size() - 4) != ".bak")
    return std::nullopt;
  std::string_view middle = entry.substr(name.size() + 1, entry.size() - name.size() - 1 - 4);
  // One optional sign, then digits only ("+-5" and "" are not numbers).
  if (!middle.empty() && middle.front() == '+') {
    middle.remove_prefix(1);
    if (!middle.empty() && middle.front() == '-') return std::nullopt;
  }
  if (middle.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), v);
  if (ec != std::errc() || end != middle.data() + middle.size()) return std::nullopt;
  return v;
}

Result<void> backup_workspace_md(const std::string& name, std::string_view old_content, mode_t mode) {
  TOLVA_ASSIGN(fs::path dir, soul_history_dir());
  TOLVA_TRY(create_private_dir(dir));
  // The history holds old versions of private files: only the user may look inside,
  // whatever mode an older folder was made with.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) != 0700)
    (void)::chmod(dir.c_str(), 0700);
  TOLVA_TRY(write_new_backup(dir, name, old_content, mode));
  TOLVA_ASSIGN(auto backups, backups_of(dir, name));
  for (std::size_t i = kPersonaBackupsKept; i < backups.size(); ++i) {
    std::error_code ec;
    fs::remove(dir / backups[i].file, ec);
  }
  return {};
}

Result<std::vector<WorkspaceMdFile>> list_workspace_md_files() {
  TOLVA_ASSIGN(fs::path dir, workspace_dir());
  std::vector<WorkspaceMdFile> out;
  for (const char* name : kPersonaFiles) {
    WorkspaceMdFile f;
    f.name = name;
    const Entry e = resolve_entry(dir / name);
    const fs::path& p = e.path;
    std::error_code ec;
    if (e.kind == EntryKind::OutsideLink) {
      // It is there, but nothing of what lies outside (its size, its time) is shown.
      f.exists = true;
      out.push_back(std::move(f));
      continue;
    }
    f.exists = fs::is_regular_file(p, ec);
    if (f.exists) {
      auto size = fs::file_size(p, ec);
      f.size = ec ? 0 : size;
      f.mtime = mtime_seconds(p);
    }
    out.push_back(std::move(f));
  }
  return out;
}

Result<WorkspaceMdContent> read_workspace_md(std::string name) {
  TOLVA_ASSIGN(fs::path p, workspace_md_path(name));
  WorkspaceMdContent c{name, path_text(p), "", false};
  const Entry e = resolve_entry(p);
  if (e.kind == EntryKind::OutsideLink) return fail("读取 " + name + " 失败: " + kLinkLeaves);
  if (!path_exists(e.path)) return c;
  auto text = read_text_file(e.path);
  if (!text) return fail("读取 " + name + " 失败: " + text.error());
  c.content = std::move(*text);
  c.exists = true;
  return c;
}

Result<void> write_workspace_md(std::string name, std::string content) {
  TOLVA_ASSIGN(fs::path p, workspace_md_path(name));
  if (auto made = create_dirs(p.parent_path()); !made) return fail("创建目录失败: " + made.error());
  const Entry e = resolve_entry(p);
  if (e.kind == EntryKind::OutsideLink) return fail("写入 " + name + " 失败: " + kLinkLeaves);
  // Where a dangling link would lead cannot be told before it is written through.
  if (e.kind == EntryKind::BrokenLink) return fail("写入 " + name + " 失败: 链接的目标不存在");
  std::error_code ec;
  if (fs::is_regular_file(e.path, ec)) {
    auto old = read_text_file(e.path);
    if (old && !old->empty()) (void)backup_workspace_md(name, *old, mode_of(e.path));
  }
  // A link inside the workspace stays a link: its target gets the new content.
  if (auto w = write_file_atomic(e.path, content); !w) return fail("写入 " + name + " 失败: " + w.error());
  return {};
}

Result<void> delete_workspace_md(std::string name) {
  TOLVA_ASSIGN(fs::path p, workspace_md_path(name));
  if (!path_exists(p)) return {};
  // A link leaving the workspace is removed itself, its outside target neither read nor
  // kept: that content was never the persona's.
  const Entry e = resolve_entry(p);
  if (e.kind != EntryKind::OutsideLink) {
    auto old = read_text_file(e.path);
    if (old && !old->empty()) (void)backup_workspace_md(name, *old, mode_of(e.path));
  }
  if (::unlink(p.c_str()) != 0) return fail("删除 " + name + " 失败: " + os_error_text(errno));
  return {};
}

Result<std::vector<WorkspaceMdBackup>> list_workspace_md_history(std::string name) {
  if (!is_persona_file(name)) return fail("不允许的文件名: " + name);
  TOLVA_ASSIGN(fs::path dir, soul_history_dir());
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::vector<WorkspaceMdBackup>{};
  auto backups = backups_of(dir, name);
  if (!backups) return fail("读取 history 目录失败: " + backups.error());
  std::vector<WorkspaceMdBackup> out;
  for (auto& b : *backups) {
    const fs::path p = dir / b.file;
    auto size = fs::file_size(p, ec);
    out.push_back({name, path_text(p), b.timestamp, ec ? 0 : size});
  }
  return out;
}

Result<WorkspaceMdContent> read_workspace_md_backup(std::string name, std::int64_t timestamp) {
  if (!is_persona_file(name)) return fail("不允许编辑的文件名: " + name);
  TOLVA_ASSIGN(fs::path dir, soul_history_dir());
  const std::string missing = "未找到 " + name + " 的备份: " + std::to_string(timestamp);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail(missing);
  auto backups = backups_of(dir, name);
  if (!backups) return fail("读取 history 目录失败: " + backups.error());
  // The listing names a backup by its number, so "SOUL.md.+5.bak" is the backup 5 too.
  auto hit = std::find_if(backups->begin(), backups->end(), [&](const auto& b) { return b.timestamp == timestamp; });
  if (hit == backups->end()) return fail(missing);
  const fs::path p = dir / hit->file;
  auto text = read_text_file(p);
  if (!text) return fail("读取 " + name + " 的备份失败: " + text.error());
  return WorkspaceMdContent{name, path_text(p), std::move(*text), true};
}

}  // namespace tolva
