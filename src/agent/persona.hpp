#pragma once
// The agent's persona files in the gateway's workspace: exactly nine Markdown files may be
// listed, read, written and deleted, and every replaced content is kept as a backup, the
// 20 newest per file.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

inline constexpr const char* kPersonaFiles[] = {"SOUL.md",      "IDENTITY.md", "USER.md",      "AGENTS.md", "TOOLS.md",
                                                "HEARTBEAT.md", "BOOT.md",     "BOOTSTRAP.md", "MEMORY.md"};
inline constexpr std::size_t kPersonaBackupsKept = 20;

struct WorkspaceMdFile {
  std::string name;
  bool exists = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> mtime;
};
void to_json(OrderedJson& j, const WorkspaceMdFile& f);
template <>
struct Shape<WorkspaceMdFile> {
  static Json describe(ShapeBook& b) {
    return b.record("WorkspaceMdFile", {field<std::string>("name"), field<bool>("exists"), field<std::uint64_t>("size"),
                                        field<std::optional<std::uint64_t>>("mtime")});
  }
};

struct WorkspaceMdContent {
  std::string name;
  std::string path;
  std::string content;
  bool exists = false;
};
void to_json(OrderedJson& j, const WorkspaceMdContent& c);
template <>
struct Shape<WorkspaceMdContent> {
  static Json describe(ShapeBook& b) {
    return b.record("WorkspaceMdContent", {field<std::string>("name"), field<std::string>("path"),
                                           field<std::string>("content"), field<bool>("exists")});
  }
};

struct WorkspaceMdBackup {
  std::string name;
  std::string path;
  std::int64_t timestamp = 0;
  std::uint64_t size = 0;
};
void to_json(OrderedJson& j, const WorkspaceMdBackup& b);
template <>
struct Shape<WorkspaceMdBackup> {
  static Json describe(ShapeBook& b) {
    return b.record("WorkspaceMdBackup", {field<std::string>("name"), field<std::string>("path"),
                                          field<std::int64_t>("timestamp"), field<std::uint64_t>("size")});
  }
};

bool is_persona_file(std::string_view name);
Result<fs::path> workspace_dir();
Result<fs::path> soul_history_dir();
Result<fs::path> workspace_md_path(const std::string& name);
// The timestamp of a history entry named "<name>.<seconds>.bak"; nothing for other names.
std::optional<std::int64_t> backup_timestamp(std::string_view entry, std::string_view name);
// Keeps `old_content` as a new backup with the persona file's `mode`, inside a history
// folder only the user can enter, and trims the history; callers ignore the outcome.
Result<void> backup_workspace_md(const std::string& name, std::string_view old_content, mode_t mode = 0600);

Result<std::vector<WorkspaceMdFile>> list_workspace_md_files();
Result<WorkspaceMdContent> read_workspace_md(std::string name);
Result<void> write_workspace_md(std::string name, std::string content);
Result<void> delete_workspace_md(std::string name);
Result<std::vector<WorkspaceMdBackup>> list_workspace_md_history(std::string name);
// One backup's content, for restoring it into the editor. The file is the history entry of
// `name` with that timestamp, found in the history folder: the page names a backup, never
// a path. `path` is the backup's path and `exists` is always true.
Result<WorkspaceMdContent> read_workspace_md_backup(std::string name, std::int64_t timestamp);

}  // namespace tolva
