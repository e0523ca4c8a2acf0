#include <gtest/gtest.h>
#include <sys/stat.h>

#include "archive_builder.hpp"
#include "install/package_unpack.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

using test::ArchiveEntry;
using test::dir_entry;
using test::file_entry;
using test::read_bytes;
using test::symlink_entry;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UnpackTest : public ::testing::Test {
 protected:
  Result<UnpackReport> unpack(const std::vector<ArchiveEntry>& entries) {
    test::write_tar_gz(archive(), entries);
    return unpack_package_archive(archive(), dest());
  }
  fs::path archive() const { return home_.path() / "pkg.tar.gz"; }
  fs::path dest() const { return home_.path() / ".tolva"; }
  fs::path outside() const { return home_.path() / "outside"; }
  TempHome home_;
};

TEST_F(UnpackTest, PackageTreeWithModesAndTimes) {
  fs::create_directories(dest() / "node_modules/openclaw");
  test::write_bytes(dest() / "node_modules/openclaw/openclaw.mjs", "old");
  auto r = unpack({
      dir_entry("node_modules/openclaw/", 0755),
      file_entry("node_modules/openclaw/openclaw.mjs", "new script"),
      file_entry("node_modules/openclaw/dist/index.js", "index"),  // its folder comes later
      dir_entry("node_modules/openclaw/dist/", 0750),
      file_entry("bin/openclaw", "#!/bin/sh\n", 0755),
      symlink_entry("bin/oc", "../node_modules/openclaw/openclaw.mjs"),
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->skipped.empty());
  EXPECT_EQ(read_bytes(dest() / "node_modules/openclaw/openclaw.mjs"), "new script");  // replaced
  EXPECT_EQ(read_bytes(dest() / "node_modules/openclaw/dist/index.js"), "index");
  EXPECT_EQ(mode_of(dest() / "node_modules/openclaw/dist"), 0750u);
  EXPECT_EQ(mode_of(dest() / "bin/openclaw"), 0755u);
  EXPECT_EQ(mode_of(dest() / "node_modules/openclaw/openclaw.mjs"), 0644u);
  EXPECT_EQ(read_bytes(dest() / "bin/oc"), "new script");
  struct stat st {};
  ASSERT_EQ(::stat((dest() / "bin/openclaw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
}

TEST_F(UnpackTest, HostileEntriesNeverLeaveTheFolder) {
  fs::create_directories(outside());
  const std::string out = outside().string();
  auto r = unpack({
      file_entry("../outside/dotdot.txt", "x"),
      file_entry("node_modules/../../outside/deep.txt", "x"),
      file_entry(out + "/absolute.txt", "x"),
      symlink_entry("escape", out),
      file_entry("escape/through.txt", "x"),
      symlink_entry("up", "../outside"),
      symlink_entry("node_modules/abs", "/etc/passwd"),
      file_entry("ok.txt", "fine"),
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_EQ(read_bytes(dest() / "ok.txt"), "fine");
  std::error_code ec;
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest() / "escape", ec)));  // a folder of its own instead
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "up", ec)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "node_modules/abs", ec)));
  EXPECT_EQ(r->skipped.size(), 6u);
}

TEST_F(UnpackTest, NoWritesThroughALinkOnDisk) {
  fs::create_directories(outside());
  fs::create_directories(dest());
  fs::create_symlink(outside(), dest() / "node_modules");
  auto r = unpack({file_entry("node_modules/openclaw/openclaw.mjs", "x"), file_entry("ok.txt", "fine")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_EQ(read_bytes(dest() / "ok.txt"), "fine");
}

TEST_F(UnpackTest, SpecialBitsAndForeignWritesAreMasked) {
  auto r = unpack({
      file_entry("bin/suid", "x", 04755),
      file_entry("bin/sgid", "x", 02775),
      file_entry("world", "x", 0666),
      dir_entry("sticky/", 01777),
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(mode_of(dest() / "bin/suid"), 0755u);
  EXPECT_EQ(mode_of(dest() / "bin/sgid"), 0755u);
  EXPECT_EQ(mode_of(dest() / "world"), 0644u);
  EXPECT_EQ(mode_of(dest() / "sticky"), 0755u);
}

TEST_F(UnpackTest, BrokenArchivesAreErrors) {
  auto missing = unpack_package_archive(home_.path() / "none.tar.gz", dest());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("cannot open archive: ")) << missing.error();

  test::write_bytes(archive(), "this is not gzip at all, just text");
  auto garbage = unpack_package_archive(archive(), dest());
  ASSERT_FALSE(garbage.ok());
  EXPECT_TRUE(garbage.error().starts_with("extract failed: ") || garbage.error().starts_with("cannot open archive: "))
      << garbage.error();

  // Cut short in the middle of a member's data.
  std::string noise(200000, '\0');
  std::uint32_t seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::write_tar_gz(archive(), {file_entry("big.bin", noise)});
  auto bytes = read_bytes(archive());
  test::write_bytes(archive(), bytes.substr(0, bytes.size() / 2));
  auto cut = unpack_package_archive(archive(), dest());
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().starts_with("extract failed: ")) << cut.error();
}

// Larger than the decompressor's blocks, split into two gzip members and followed by
// padding, as some storages serve them: read as one stream, the padding ignored.
TEST_F(UnpackTest, MembersAndPaddingReadAsOneStream) {
  std::string big(3 << 20, '\0');
  std::uint32_t seed = 7;
  for (char& c : big) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 24) % 26);
  test::write_tar_gz(archive(), {file_entry("a/big.txt", big), file_entry("a/small.txt", "small")});
  // The same archive as two members: gzip of the first half and of the second of its tar.
  const auto tar_path = home_.path() / "pkg.tar";
  ASSERT_EQ(std::system(("gzip -dc " + archive().string() + " > " + tar_path.string()).c_str()), 0);
  const auto tar = read_bytes(tar_path);
  const auto a = home_.path() / "a", b = home_.path() / "b";
  test::write_bytes(a, tar.substr(0, tar.size() / 2));
  test::write_bytes(b, tar.substr(tar.size() / 2));
  ASSERT_EQ(std::system(("gzip -n " + a.string() + " " + b.string()).c_str()), 0);
  test::write_bytes(archive(), read_bytes(a.string() + ".gz") + read_bytes(b.string() + ".gz") + std::string(512, '\0'));

  auto r = unpack_package_archive(archive(), dest());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(dest() / "a/big.txt"), big);
  EXPECT_EQ(read_bytes(dest() / "a/small.txt"), "small");
}

}  // namespace
}  // namespace tolva
