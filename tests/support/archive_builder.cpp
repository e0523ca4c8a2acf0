/*
 * Builds archives in memory for tests and can put them on disk. The usual path runs from a list of
 * entries through libarchive to tar bytes, through zlib to a gzip stream, and then to a file; each
 * stage can also be called alone. Apart from that path, a single tar header can be laid out by
 * hand, which lets a test declare a size that no data backs. The stages share no state and report
 * the failures they detect as std::runtime_error.
 */
#include "archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tolva::test {

namespace {

// Write callback of libarchive; `data` is the `out` string of `tar_bytes`. Returning `n` says that
// the whole block was taken.
la_ssize_t append_to_string(archive*, void* data, const void* buf, size_t n) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

}  // namespace

std::string tar_bytes(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  // Leaves the last block unpadded; otherwise the output would be filled up to libarchive's full
  // block size.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
    std::string err = archive_error_string(a);
    archive_write_free(a);
    throw std::runtime_error("archive open: " + err);
  }
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, e.mode);
    // A fixed time, so equal entries give equal bytes on each run.
    archive_entry_set_mtime(en, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case ArchiveEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
      // A hard link is a regular entry with a target and no size, so no data follows its header.
      case ArchiveEntry::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.content.c_str());
        break;
    }
    if (archive_write_header(a, en) != ARCHIVE_OK) {
      std::string err = archive_error_string(a);
      archive_entry_free(en);
      archive_write_free(a);
      throw std::runtime_error("archive header: " + err);
    }
    // For links `content` is the target and already stands in the header, so file entries alone
    // have a body.
    if (e.kind == ArchiveEntry::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(en);
  }
  // Closing sends the end-of-archive marker through the callback; `out` is complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string gzip_bytes(std::string_view data, int level) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper instead of the zlib one.
  if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Room for the worst case, so one deflate call with Z_FINISH can take all input; the unused tail
  // is cut off afterwards.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string ustar_header(std::string_view name, std::uint64_t size) {
  // A name under 100 bytes leaves a NUL in its field, and 077777777777 (8589934591) is the largest
  // size that eleven octal digits hold.
  if (name.size() >= 100 || size > 077777777777ull) throw std::runtime_error("ustar_header: out of range");
  std::string h(512, '\0');
  auto put = [&](std::size_t at, std::string_view v) { std::memcpy(h.data() + at, v.data(), v.size()); };
  // Zero-padded octal text: 1000 with 11 digits gives "00000001750". The byte after the digits
  // stays NUL from the initial fill.
  auto octal = [](std::uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  put(0, name);
  put(100, octal(0644, 7));
  put(108, octal(0, 7));
  put(116, octal(0, 7));
  put(124, octal(size, 11));
  put(136, octal(1700000000, 11));
  // The checksum is defined over the header with its own field read as eight spaces, so they must
  // be there before the sum is taken.
  put(148, "        ");
  h[156] = '0';
  // The literal is split because "\000" would be read as one octal escape, and the length is given
  // because the text holds a NUL.
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, octal(sum, 6));
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries) {
  const std::string gz = gzip_bytes(tar_bytes(entries));
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f.write(gz.data(), static_cast<std::streamsize>(gz.size()));
  if (!f) throw std::runtime_error("archive write: " + out.string());
}

}  // namespace tolva::test
