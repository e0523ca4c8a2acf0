/*
 * Streams a tar archive entry by entry into a TreeWriter, checking each entry's name, type and
 * size before the writer touches the disk. A gzip archive passes through a GzipFeeder that
 * libarchive reads from; anything else goes to libarchive directly. The writer answers with an
 * error, which undoes the work and ends the unpack, or with true or false, which only decides
 * whether the entry counts as written or skipped. After the last entry the gzip stream is drained,
 * and only then do folders get their modes and times.
 */
#include "install/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/beneath.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "install/gzip_feeder.hpp"
#include "install/tree_writer.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Result<UnpackReport> unpack_package_archive(const fs::path& archive_path, const fs::path& dest,
                                            const UnpackOptions& options) {
  // Declared before the reader, so the reader is freed first.
  const Fd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(std::string("cannot open archive: ") + std::strerror(errno));
  const int fd = file.get();
  struct stat archive_st {};
  if (::fstat(fd, &archive_st) != 0) return fail(std::string("cannot open archive: ") + std::strerror(errno));
  // Declared before the reader as well: libarchive holds a bare pointer to it, so it must outlive
  // the reader.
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
  // The error code is not looked at: if the folder could not be made, the open below fails and
  // reports it.
  fs::create_directories(dest, ec);
  Fd root(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail("extract failed: open " + path_text(dest) + ": " + std::strerror(errno));
  TreeWriter writer(std::move(root), options.kernel_beneath);

  const std::uint64_t archive_bytes = static_cast<std::uint64_t>(archive_st.st_size);
  // Dividing first keeps the product from overflowing, and the inner max keeps a ratio of 0 from
  // dividing by zero. With the defaults (4 GiB, 40) a 50 MiB archive may expand to 2000 MiB, while
  // one above about 102 MiB gets the full 4 GiB.
  const std::uint64_t by_ratio = archive_bytes > options.max_bytes / std::max<std::uint64_t>(options.max_ratio, 1)
                                     ? options.max_bytes
                                     : archive_bytes * options.max_ratio;
  // A 5 MiB archive would get 200 MiB by ratio and is raised to the 512 MiB floor; the outer min
  // comes last, so even a larger floor cannot exceed max_bytes.
  const std::uint64_t limit = std::min(options.max_bytes, std::max(options.ratio_floor, by_ratio));

  UnpackReport report;
  std::uint64_t expanded = 0;
  std::uint64_t seen = 0;
  std::vector<std::string_view> steps;
  std::vector<std::string_view> link_steps;
  // Once entries are being written every error must leave through here, or a partial tree would
  // stay behind.
  auto failed = [&](const std::string& why) -> Result<UnpackReport> {
    writer.roll_back();
    return fail("extract failed: " + why);
  };
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return failed(archive_error(in.get()));
    // Skipped entries count too, so a flood of refused names also ends here.
    if (++seen > options.max_entries)
      return failed("the archive holds more than " + std::to_string(options.max_entries) +
                    " entries, far more than any gateway package; refused");

    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const std::string shown = printable(name);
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
      // Checked against the declared size, before the file is created: with 500 MiB counted and a
      // limit of 512 MiB, a 20 MiB entry ends the unpack.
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
