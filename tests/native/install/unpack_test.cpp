/*
 * Runs the package unpacker on archives built by the tests and compares what lands on disk with
 * literal expectations. The fixture writes a list of tar members to a gzip file in a temporary
 * home, unpacks it into a folder beside that file, and leaves the tree, the modes and the returned
 * report to be checked. Two outcomes are kept apart: an entry that may not be written is counted
 * as skipped while the unpack succeeds, whereas a damaged, oversized or unwritable archive is an
 * error that leaves none of its files behind. Two tests at the end of their groups cover the mode
 * change beneath a folder and the escaping of names for messages.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>

#include "archive_builder.hpp"
#include "core/beneath.hpp"
#include "core/text.hpp"
#include "install/package_unpack.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

#include <set>

namespace tolva {
namespace {

namespace fs = std::filesystem;

using test::ArchiveEntry;
using test::dir_entry;
using test::file_entry;
using test::hardlink_entry;
using test::read_bytes;
using test::symlink_entry;

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the
// setuid, setgid and sticky bits beside the nine permission bits, so one left on a file makes a
// comparison fail. A path that is not there gives 0, which no test expects as a mode.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// All paths derive from the temporary home, and googletest builds a new fixture for each test. The
// archive and the "outside" folder are siblings of the destination, so neither shows up in the
// tree of the destination.
class UnpackTest : public ::testing::Test {
 protected:
  Result<UnpackReport> unpack(const std::vector<ArchiveEntry>& entries, const UnpackOptions& o = {}) {
    test::write_tar_gz(archive(), entries);
    return unpack_package_archive(archive(), dest(), o);
  }
  // Every path beneath the folder, as "path" for folders, "path=content" for files and
  // "path->target" for links.
  std::set<std::string> tree(const fs::path& root) const {
    // A sorted set, because directory iteration has no fixed order.
    std::set<std::string> out;
    std::error_code ec;
    // A folder that does not exist reads as empty, so a refused unpack passes whether or not it
    // created the destination.
    if (!fs::exists(root, ec)) return out;
    // The iterator does not descend into linked folders by default, so a link to "." or ".." is
    // listed once and cannot make the walk loop.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
      const auto rel = it->path().lexically_relative(root).string();
      // The link test has to come first: is_directory follows links, so a link to a folder would
      // be taken for a folder, and a dangling one would be read as a file.
      if (it->is_symlink())
        out.insert(rel + "->" + fs::read_symlink(it->path()).string());
      else if (it->is_directory())
        out.insert(rel);
      else
        out.insert(rel + "=" + read_bytes(it->path()));
    }
    return out;
  }
  fs::path archive() const { return home_.path() / "pkg.tar.gz"; }
  fs::path dest() const { return home_.path() / ".tolva"; }
  fs::path outside() const { return home_.path() / "outside"; }
  TempHome home_;
};

TEST_F(UnpackTest, PackageTreeWithModesAndTimes) {
  fs::create_directories(dest() / "node_modules/openclaw");
  test::write_bytes(dest() / "node_modules/openclaw/openclaw.mjs", "old");
  // The old script is already on disk, index.js arrives before the entry of its folder, and the
  // link comes after its target, so one archive covers replacing, implied folders and links.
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
  // The folder was first made for index.js; its own later entry must still set 0750 on it.
  EXPECT_EQ(mode_of(dest() / "node_modules/openclaw/dist"), 0750u);
  EXPECT_EQ(mode_of(dest() / "bin/openclaw"), 0755u);
  EXPECT_EQ(mode_of(dest() / "node_modules/openclaw/openclaw.mjs"), 0644u);
  // Read through the link: from bin, "../node_modules/openclaw/openclaw.mjs" leads to the replaced
  // script.
  EXPECT_EQ(read_bytes(dest() / "bin/oc"), "new script");
  struct stat st {};
  ASSERT_EQ(::stat((dest() / "bin/openclaw").c_str(), &st), 0);
  // Seconds since the epoch. A file merely written during the test would carry the current time,
  // so equality shows that the time is set explicitly.
  EXPECT_EQ(st.st_mtime, 1700000000);
}

TEST_F(UnpackTest, HostileEntriesNeverLeaveTheFolder) {
  fs::create_directories(outside());
  const std::string out = outside().string();
  // Each way out is tried once: leading "..", a ".." that climbs further than the path went down,
  // an absolute name, and links with absolute or climbing targets. The "escape" link is followed
  // by a file beneath it, which would land outside if the link had been made.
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
  // With the link refused, escape/through.txt is an ordinary path, and its folder is created
  // inside the destination.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest() / "escape", ec)));  // a folder of its own instead
  // symlink_status looks at the name itself, so a link would count as present whatever its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "up", ec)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "node_modules/abs", ec)));
  EXPECT_EQ(r->skipped.size(), 6u);
}

// Here the link was on disk before the unpack, so checking the targets of the archive's own links
// is not enough: the folders on the way to a file must be checked too.
TEST_F(UnpackTest, NoWritesThroughALinkOnDisk) {
  fs::create_directories(outside());
  fs::create_directories(dest());
  fs::create_symlink(outside(), dest() / "node_modules");
  auto r = unpack({file_entry("node_modules/openclaw/openclaw.mjs", "x"), file_entry("ok.txt", "fine")});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_empty(outside()));
  EXPECT_EQ(read_bytes(dest() / "ok.txt"), "fine");
}

// The four results equal the archive's mode & 0755: 04755 and 02775 lose the special bit, 02775
// also loses group write, 0666 becomes 0644 and 01777 becomes 0755.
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
  // Either wording will do, since the fault may be noticed on opening or on the first read.
  EXPECT_TRUE(garbage.error().starts_with("extract failed: ") || garbage.error().starts_with("cannot open archive: "))
      << garbage.error();

  // Cut short in the middle of a member's data.
  std::string noise(200000, '\0');
  // A fixed seed gives the same bytes on each run, and unsigned arithmetic wraps by definition.
  // The top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t seed = 1;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::write_tar_gz(archive(), {file_entry("big.bin", noise)});
  auto bytes = read_bytes(archive());
  // Noise hardly compresses, so half of the file ends well inside big.bin. Repeated bytes would
  // shrink to almost nothing and the cut could fall elsewhere.
  test::write_bytes(archive(), bytes.substr(0, bytes.size() / 2));
  auto cut = unpack_package_archive(archive(), dest());
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().starts_with("extract failed: ")) << cut.error();
  EXPECT_FALSE(fs::exists(dest() / "big.bin"));  // the half-written member is gone
}

// Larger than the decompressor's blocks, split into two gzip members and followed by
// padding, as some storages serve them: read as one stream, the padding ignored.
TEST_F(UnpackTest, MembersAndPaddingReadAsOneStream) {
  std::string big(3 << 20, '\0');
  std::uint32_t seed = 7;
  // The top byte modulo 26 gives a letter, so the content is varied text that can be compared
  // whole.
  for (char& c : big) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 24) % 26);
  test::write_tar_gz(archive(), {file_entry("a/big.txt", big), file_entry("a/small.txt", "small")});
  // The same archive as two members: gzip of the first half and of the second of its tar.
  const auto tar_path = home_.path() / "pkg.tar";
  ASSERT_EQ(std::system(("gzip -dc " + archive().string() + " > " + tar_path.string()).c_str()), 0);
  const auto tar = read_bytes(tar_path);
  const auto a = home_.path() / "a", b = home_.path() / "b";
  // big.txt makes up nearly the whole tar, so the middle lies in its data and one file spans both
  // gzip members. A reader that stopped after the first member would cut it short.
  test::write_bytes(a, tar.substr(0, tar.size() / 2));
  test::write_bytes(b, tar.substr(tar.size() / 2));
  // gzip replaces a and b by a.gz and b.gz; -n leaves the name and time out of their headers.
  ASSERT_EQ(std::system(("gzip -n " + a.string() + " " + b.string()).c_str()), 0);
  // Gzip members set one after another form a valid stream. The 512 zero bytes start no further
  // member and must not be reported as damage.
  test::write_bytes(archive(),
                    read_bytes(a.string() + ".gz") + read_bytes(b.string() + ".gz") + std::string(512, '\0'));

  auto r = unpack_package_archive(archive(), dest());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(dest() / "a/big.txt"), big);
  EXPECT_EQ(read_bytes(dest() / "a/small.txt"), "small");
}

// Links the archive makes may be chained into a way out that each looks harmless alone;
// nothing may be written, linked or have its mode changed outside, in either resolution.
TEST_F(UnpackTest, LinkChainsNeverLeadOut) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::set<std::string> want;  // the whole tree afterwards
    std::size_t skipped;
  };
  // In the first case "b/../../outside/victim" stays inside when read as text from bin, but on
  // disk b is the destination itself and the two ".." climb above it. Made the other way round,
  // the link bin/b would complete the chain, so that one is refused. A file beneath a link is
  // skipped even when the link stays inside. Of the hard links only h1 names a file this archive
  // wrote directly; h2 names an older file and h3 goes by way of lnk. The last case replaces the
  // link, so its file lands in a real folder.
  const std::vector<Case> cases = {
      {"a link through a link made before",
       {symlink_entry("bin/b", ".."), symlink_entry("bin/openclaw", "b/../../outside/victim")},
       {"bin", "bin/b->.."},
       1},
      {"the same chain made the other way round",
       {symlink_entry("bin/openclaw", "b/../../outside/victim"), symlink_entry("bin/b", "..")},
       {"bin", "bin/openclaw->b/../../outside/victim"},
       1},
      {"a file beneath a link inside",
       {dir_entry("real/"), symlink_entry("a/d", "../real"), file_entry("a/d/x", "through")},
       {"real", "a", "a/d->../real"},
       1},
      {"a hard link to a file the archive did not write",
       {file_entry("own", "mine"), hardlink_entry("h1", "own"), hardlink_entry("h2", "keep.txt"),
        hardlink_entry("h3", "lnk/own"), symlink_entry("lnk", ".")},
       {"own=mine", "h1=mine", "lnk->.", "keep.txt=kept"},
       2},
      {"a folder entry replaces a link, and files go into the folder",
       {symlink_entry("node_modules", "."), dir_entry("node_modules/"), file_entry("node_modules/a.js", "a")},
       {"node_modules", "node_modules/a.js=a"},
       0},
  };
  // The same table runs with both settings of kernel_beneath, and tree and skip count must agree.
  for (const bool kernel : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kernel ? " (openat2)" : " (walk)"));
      std::error_code ec;
      // Both folders are rebuilt for each case, so links left by one case cannot affect the next.
      fs::remove_all(dest(), ec);
      fs::remove_all(outside(), ec);
      fs::create_directories(outside());
      test::write_bytes(outside() / "victim", "secret");
      // 0600 differs from the 0755 requested below, so a mode change that got through a link would
      // show.
      fs::permissions(outside() / "victim", fs::perms(0600));
      fs::create_directories(dest());
      test::write_bytes(dest() / "keep.txt", "kept");
      UnpackOptions o;
      o.kernel_beneath = kernel;
      auto r = unpack(c.entries, o);
      ASSERT_TRUE(r.ok()) << r.error();
      auto want = c.want;
      // keep.txt was there before the unpack and must survive in each case. Inserting it again
      // where the case lists it already changes nothing.
      want.insert("keep.txt=kept");
      EXPECT_EQ(tree(dest()), want);
      EXPECT_EQ(r->skipped.size(), c.skipped);
      // What the installer does to the launcher afterwards.
      (void)chmod_beneath(dest(), "bin/openclaw", 0755);
      // The result of the mode change is ignored, because bin/openclaw may be missing or lead
      // nowhere; what counts is that the victim keeps its content and mode.
      EXPECT_EQ(tree(outside()), (std::set<std::string>{"victim=secret"}));
      EXPECT_EQ(mode_of(outside() / "victim"), 0600u);
    }
  }
}

TEST(ChmodBeneath, FollowsOnlyLinksThatStayInside) {
  TempHome home;
  const fs::path d = home.path() / "d";
  fs::create_directories(d / "bin");
  test::write_bytes(d / "script.mjs", "x");
  test::write_bytes(home.path() / "private", "key");
  fs::permissions(d / "script.mjs", fs::perms(0644));
  fs::permissions(home.path() / "private", fs::perms(0600));
  fs::create_symlink("../script.mjs", d / "bin/in");
  fs::create_symlink("../../private", d / "bin/out");
  fs::create_symlink("..", d / "bin/up");
  // From bin, up is d itself, so up/.. is the home and the chain ends at the private file,
  // although the text alone reads as bin/private.
  fs::create_symlink("up/../private", d / "bin/chain");
  EXPECT_TRUE(chmod_beneath(d, "bin/in", 0755));
  EXPECT_EQ(mode_of(d / "script.mjs"), 0755u);
  // Two links that lead out are refused, and so is bin, a folder that lies inside.
  for (const char* p : {"bin/out", "bin/chain", "bin"}) EXPECT_FALSE(chmod_beneath(d, p, 0755)) << p;
  EXPECT_EQ(mode_of(home.path() / "private"), 0600u);
}

// A tmpfs of 1 MB: a write that does not fit fails the unpack, which takes away what it
// wrote and leaves what was there.
TEST_F(UnpackTest, FullDiskFailsAndRemovesWhatItWrote) {
  const fs::path small = home_.path() / "small";
  fs::create_directories(small);
  // Mounting needs privileges that a test run may lack; the test is then skipped, not failed.
  if (::mount("tolva-test", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
  // Unmounts on each way out of the test body, a failed ASSERT included, and before the fixture's
  // home is destroyed. MNT_DETACH lets the unmount succeed even while something on it is still in
  // use.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  const fs::path target = small / ".tolva";
  fs::create_directories(target / "node_modules");
  test::write_bytes(target / "tolva.json", "{}");
  // Three megabytes against a mount of one, so the write fails partway through this member.
  std::string noise(3 << 20, '\0');
  std::uint32_t seed = 3;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  test::write_tar_gz(archive(),
                     {dir_entry("node_modules/openclaw/"), file_entry("node_modules/openclaw/a.js", "a"),
                      file_entry("node_modules/openclaw/native.node", noise), file_entry("bin/openclaw", "x")});
  // The archive lies in the home and not on the small mount, so it takes none of the space there.
  auto r = unpack_package_archive(archive(), target);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "extract failed: write node_modules/openclaw/native.node: No space left on device");
  // The openclaw folder and a.js were complete before the failure and are taken back too.
  // node_modules stays, since it existed before.
  EXPECT_EQ(tree(target), (std::set<std::string>{"node_modules", "tolva.json={}"}));
}

// Refused at the header that crosses the line, before any of it is written.
TEST_F(UnpackTest, ExpansionBeyondAnyPackageIsRefused) {
  struct Case {
    const char* name;
    std::string gz;
    UnpackOptions options;
    std::string error;  // empty: unpacks
  };
  const std::string zeros(2 << 20, '\0');
  // Starts from the default options and lets the case change one limit, so the refusal can be
  // traced to that limit.
  const auto small = [](auto set) {
    UnpackOptions o;
    set(o);
    return o;
  };
  // The octal size is 8589934591, the largest that eleven octal digits hold, and no data follows
  // its header: the refusal must rest on the header alone. The next two cases use the same 2 MB of
  // zeros, against a cap of 1048576 bytes and then with ratio_floor at 0. The last case unpacks
  // that very archive with the defaults, which shows that the changed limits caused the refusals.
  std::vector<Case> cases = {
      {"a header promising 8 GB, with the fixed limits",
       test::gzip_bytes(test::ustar_header("ok.txt", 0) + test::ustar_header("bomb.bin", 077777777777ull)),
       {},
       "extract failed: the archive expands to more than 512 MB (at bomb.bin), far beyond any gateway package; "
       "refused"},
      {"past the fixed cap",
       test::gzip_bytes(test::tar_bytes({file_entry("ok.txt", "x"), file_entry("zeros.bin", zeros)})),
       small([](UnpackOptions& o) { o.max_bytes = 1 << 20; }),
       "extract failed: the archive expands to more than 1 MB (at zeros.bin), far beyond any gateway package; refused"},
      {"past the ratio", test::gzip_bytes(test::tar_bytes({file_entry("ok.txt", "x"), file_entry("zeros.bin", zeros)})),
       small([](UnpackOptions& o) { o.ratio_floor = 0; }), "(at zeros.bin)"},
      {"too many entries",
       test::gzip_bytes(test::tar_bytes({file_entry("ok.txt", "x"), file_entry("a", ""), file_entry("b", "")})),
       small([](UnpackOptions& o) { o.max_entries = 2; }),
       "extract failed: the archive holds more than 2 entries, far more than any gateway package; refused"},
      {"within every limit",
       test::gzip_bytes(test::tar_bytes({file_entry("ok.txt", "x"), file_entry("zeros.bin", zeros)})),
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dest(), ec);
    test::write_bytes(archive(), c.gz);
    auto r = unpack_package_archive(archive(), dest(), c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(fs::file_size(dest() / "zeros.bin"), zeros.size());
      continue;
    }
    ASSERT_FALSE(r.ok());
    // A text with the prefix is compared whole; any other is a fragment to be found in the
    // message.
    if (c.error.starts_with("extract failed: "))
      EXPECT_EQ(r.error(), c.error);
    else
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // ok.txt stands ahead of the refused entry in each of these archives, so an empty tree means
    // that nothing of the earlier entries stays either. The message is built only on failure, when
    // the set has a first element.
    EXPECT_TRUE(tree(dest()).empty()) << *tree(dest()).begin();
  }
}

// The stream is read past the tar end marker to its trailer: a changed byte of content, a
// wrong checksum or length, or a missing trailer fails the unpack and leaves nothing.
TEST_F(UnpackTest, GzipTrailerIsChecked) {
  const std::string content = "console.log('the real gateway');\n";
  // The content must stand uncompressed in the archive, so that one letter can be found and
  // changed without breaking the deflate data around it. The search below asserts that it does.
  const std::string gz = test::gzip_bytes(test::tar_bytes({file_entry("node_modules/openclaw/openclaw.mjs", content)}),
                                          0);
  const auto at_content = gz.find("the real gateway");
  ASSERT_NE(at_content, std::string::npos);
  auto altered = [&](std::size_t at, char to) {
    std::string g = gz;
    g[at] = to;
    return g;
  };
  struct Case {
    const char* name;
    std::string gz;
    std::string error;
  };
  // A gzip member ends in eight bytes: four of checksum, then four of length. So size - 8 is the
  // first checksum byte and size - 4 the first length byte, and flipping one bit is certain to
  // change either. The unaltered archive closes the table to show that the others fail because of
  // their change.
  const std::vector<Case> cases = {
      {"content altered", altered(at_content, 'T'), "extract failed: gzip decompression failed: incorrect data check"},
      {"checksum altered", altered(gz.size() - 8, static_cast<char>(gz[gz.size() - 8] ^ 1)),
       "extract failed: gzip decompression failed: incorrect data check"},
      {"length altered", altered(gz.size() - 4, static_cast<char>(gz[gz.size() - 4] ^ 1)),
       "extract failed: gzip decompression failed: incorrect length check"},
      {"trailer missing", gz.substr(0, gz.size() - 8), "extract failed: truncated gzip input"},
      {"as made", gz, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dest(), ec);
    test::write_bytes(archive(), c.gz);
    auto r = unpack_package_archive(archive(), dest());
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(read_bytes(dest() / "node_modules/openclaw/openclaw.mjs"), content);
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(tree(dest()).empty());
  }
}

TEST(PrintableName, ControlCharactersAreEscaped) {
  // A backslash is doubled so that an escape cannot be confused with the same characters in a
  // name. Valid UTF-8 passes unless it is a control or line separator: c2 85 is U+0085 and e2 80
  // a8 is U+2028. Bytes that are not valid UTF-8, such as ff or the overlong c0 af, are written
  // out one by one.
  const std::pair<std::string, std::string> cases[] = {
      {"node_modules/openclaw/a.js", "node_modules/openclaw/a.js"},
      {"../\nFAKE: install: ok", "../\\nFAKE: install: ok"},
      {"a\rb\tc\x1b[31m\x7f", "a\\rb\\tc\\x1b[31m\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"名前/ü.js", "名前/ü.js"},
      {"c1\xc2\x85 sep\xe2\x80\xa8", "c1\\u0085 sep\\u2028"},
      {"bad\xff\xc0\xaf", "bad\\xff\\xc0\\xaf"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(printable(in), want);
}

}  // namespace
}  // namespace tolva
