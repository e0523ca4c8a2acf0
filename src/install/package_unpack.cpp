#include "install/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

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

}  // namespace

Result<UnpackReport> unpack_package_archive(const fs::path& archive_path, const fs::path& dest_in) {
  std::error_code ec;
  // Links in the folder's own path are the user's; only those inside it are refused.
  fs::path dest = fs::weakly_canonical(dest_in, ec);
  if (ec) dest = dest_in;

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return fail("cannot open archive: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return fail("cannot open archive: " + archive_error(in.get()));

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
