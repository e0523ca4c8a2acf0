// Moving an unpacked package into the program folder: putting everything back when a move
// fails part-way, and settling a swap that a kill cut off between two moves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/async.hpp"
#include "core/held_temp_dir.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway_layout.hpp"
#include "install/package_swap.hpp"
#include "swap_kill.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

// A tmpfs of its own, for a disk that fills up.
struct SmallDisk {
  fs::path at;
  std::string error;
  SmallDisk(const fs::path& where, const char* size) : at(where) {
    fs::create_directories(at);
    if (::mount("tolva-test", at.c_str(), "tmpfs", 0, size) != 0) {
      error = std::strerror(errno);
      at.clear();
    }
  }
  ~SmallDisk() {
    if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// An install of the old package in ~/.tolva with its record, and a new one unpacked beside
// it in a folder as the installer makes it (marked, and held by nobody once made).
struct SwapDirs {
  TempHome home;
  fs::path dest = home.path() / ".tolva";
  std::unique_ptr<SmallDisk> disk;
  fs::path folder;

  explicit SwapDirs(const char* disk_size = nullptr) {
    if (disk_size) {
      disk = std::make_unique<SmallDisk>(dest, disk_size);
      if (!disk->error.empty()) return;
    }
    write_bytes(dest / "node_modules/openclaw/old.js", "old");
    write_bytes(dest / "node_modules/openclaw/package.json", R"({"name": "openclaw", "version": "2026.1.29"})");
    write_bytes(dest / "node_modules/openclaw/shared.js", "old shared");
    write_bytes(dest / "node_modules/other/keep.js", "other");
    write_bytes(dest / "bin/openclaw", "old launcher");
    write_bytes(dest / "bin/openclaw.cmd", "cmd");
    write_bytes(dest / "bin/node", "runtime");
    write_bytes(dest / ".openclaw-md5", "old-md5");
    write_bytes(dest / ".openclaw-install", "complete\n");
    write_bytes(dest / "tolva.json", R"({"gateway": {"version": "2026.1.29", "openclawBin": "x"}, "keep": 1})");
    HeldTempDir made(kUnpackStagingPrefix, dest);
    folder = made.path();
    made.keep();
    write_bytes(folder / "new/node_modules/openclaw/new.js", "new");
    write_bytes(folder / "new/node_modules/openclaw/package.json", R"({"name": "openclaw", "version": "2026.3.24"})");
    write_bytes(folder / "new/node_modules/openclaw/shared.js", "new shared");
    write_bytes(folder / "new/bin/openclaw", "new launcher");
    write_bytes(folder / "new/extra/readme", "new extra");
  }
  PackageSwap swap() const {
    return {folder, dest, {"node_modules/openclaw", "bin/openclaw.cmd", "openclaw"}, "new-md5", "2026.3.24"};
  }
  bool staging_left() const {
    for (const auto& e : fs::directory_iterator(dest))
      if (e.path().filename().string().starts_with(std::string(kUnpackStagingPrefix))) return true;
    return false;
  }
  // What is not the package's stays whatever happens.
  void expect_bystanders() const {
    EXPECT_EQ(read_bytes(dest / "node_modules/other/keep.js"), "other");
    EXPECT_EQ(read_bytes(dest / "bin/node"), "runtime");
  }
  void expect_new() const {
    EXPECT_EQ(read_bytes(dest / "node_modules/openclaw/new.js"), "new");
    EXPECT_EQ(read_bytes(dest / "node_modules/openclaw/shared.js"), "new shared");
    EXPECT_FALSE(fs::exists(dest / "node_modules/openclaw/old.js"));
    EXPECT_EQ(read_bytes(dest / "bin/openclaw"), "new launcher");
    EXPECT_FALSE(fs::exists(dest / "bin/openclaw.cmd"));
    EXPECT_EQ(read_bytes(dest / "extra/readme"), "new extra");
    EXPECT_EQ(read_bytes(dest / ".openclaw-md5"), "new-md5");
    EXPECT_TRUE(openclaw_install_marked_complete());
    expect_bystanders();
  }
  void expect_old() const {
    EXPECT_EQ(read_bytes(dest / "node_modules/openclaw/old.js"), "old");
    EXPECT_EQ(read_bytes(dest / "node_modules/openclaw/shared.js"), "old shared");
    EXPECT_FALSE(fs::exists(dest / "node_modules/openclaw/new.js"));
    EXPECT_EQ(read_bytes(dest / "bin/openclaw"), "old launcher");
    EXPECT_EQ(read_bytes(dest / "bin/openclaw.cmd"), "cmd");
    EXPECT_FALSE(fs::exists(dest / "extra"));
    EXPECT_EQ(read_bytes(dest / ".openclaw-md5"), "old-md5");
    EXPECT_TRUE(openclaw_install_marked_complete());
    expect_bystanders();
  }
};

TEST(PackageSwap, TheOldPackageGoesAsideAndTheRestIsMergedIn) {
  SwapDirs d;
  bool restored = false;
  auto r = swap_in_package(d.swap(), restored);
  ASSERT_TRUE(r.ok()) << r.error();
  d.expect_new();
  // The pipeline writes the record itself once the install is done.
  EXPECT_NE(read_bytes(d.dest / "tolva.json").find("2026.1.29"), std::string::npos);
}

// A move that fails after others succeeded: the folder is as it was before the swap.
TEST(PackageSwap, AFailedMovePutsBackWhatMovedBeforeIt) {
  SwapDirs d;
  write_bytes(d.dest / "z/inside", "a folder the package replaces by a file");
  write_bytes(d.folder / "new/a/new", "new");
  write_bytes(d.folder / "new/z", "file");
  // The fourth entry set aside (z, after node_modules/openclaw, bin/openclaw.cmd and the
  // old bin/openclaw) finds its place taken.
  write_bytes(d.folder / "old/3/taken", "x");
  bool restored = false;
  auto r = swap_in_package(d.swap(), restored);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(restored);
  EXPECT_TRUE(r.error().starts_with("move z: ")) << r.error();
  d.expect_old();
  EXPECT_FALSE(fs::exists(d.dest / "a"));
  EXPECT_EQ(read_bytes(d.dest / "z/inside"), "a folder the package replaces by a file");
  EXPECT_EQ(read_bytes(d.folder / "new/a/new"), "new");
  EXPECT_EQ(read_bytes(d.folder / "new/node_modules/openclaw/new.js"), "new");
}

// Killed before the first move, between any two, after the last and after the complete
// mark: the next start finds one whole package, the new one (the unpack was whole), with
// its record, and nothing else lost.
TEST(PackageSwap, AKillBetweenAnyTwoMovesIsFinishedAtTheNextStart) {
  std::size_t moves = 0;
  for (std::size_t n = 0; n == 0 || n <= moves + 1; ++n) {
    SCOPED_TRACE("killed after " + std::to_string(n) + " moves");
    SwapDirs d;
    test::kill_swap_after(d.swap(), n);
    if (n == 0) moves = test::journal_moves(d.folder);
    ASSERT_TRUE(d.staging_left());
    if (n <= moves) {
      EXPECT_FALSE(openclaw_install_marked_complete());
    }

    auto r = recover_package_swaps(d.dest);
    ASSERT_TRUE(r.ok()) << r.error();
    d.expect_new();
    EXPECT_FALSE(d.staging_left());
    const std::string record = read_bytes(d.dest / "tolva.json");
    EXPECT_NE(record.find("\"version\": \"2026.3.24\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"keep\": 1"), std::string::npos) << record;
  }
  // node_modules/openclaw, bin/openclaw.cmd and the old bin/openclaw set aside; three placed.
  EXPECT_EQ(moves, 6u);
}

// A new tree that lost a part after the kill is not finished: the old package goes back.
TEST(PackageSwap, AKilledSwapWhoseNewTreeIsNotWholeIsPutBack) {
  SwapDirs d;
  test::kill_swap_after(d.swap(), 4);  // the old package and one new entry moved
  std::error_code ec;
  fs::remove_all(d.dest / "bin/openclaw", ec);  // the new launcher, placed, then lost
  ASSERT_FALSE(ec);
  auto r = recover_package_swaps(d.dest);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(d.dest / "node_modules/openclaw/old.js"), "old");
  EXPECT_EQ(read_bytes(d.dest / "bin/openclaw.cmd"), "cmd");
  EXPECT_EQ(read_bytes(d.dest / "bin/openclaw"), "old launcher");
  EXPECT_EQ(read_bytes(d.dest / ".openclaw-md5"), "old-md5");
  EXPECT_TRUE(openclaw_install_marked_complete());
  EXPECT_FALSE(d.staging_left());
  EXPECT_NE(read_bytes(d.dest / "tolva.json").find("2026.1.29"), std::string::npos);
}

// What cannot be put back stays where it is, the copy set aside with it, and says so.
TEST(PackageSwap, ACopySetAsideIsNeverDeletedWhileNothingIsInPlace) {
  SwapDirs d;
  test::kill_swap_after(d.swap(), 1);                                // the old package set aside, nothing placed
  write_bytes(d.dest / "node_modules/openclaw/someone-elses", "x");  // its place taken
  fs::remove_all(d.folder / "new/node_modules/openclaw");            // and the new one is not whole
  auto r = recover_package_swaps(d.dest);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("could not be undone"), std::string::npos) << r.error();
  EXPECT_EQ(read_bytes(d.folder / "old/0/old.js"), "old");
  // Asked again (the next install begins so), it still keeps the copy.
  EXPECT_FALSE(recover_package_swaps(d.dest).ok());
  EXPECT_EQ(read_bytes(d.folder / "old/0/old.js"), "old");
}

// An unpack killed before its swap began has no journal: it goes, and the install is as it
// was. A folder of the same name that the installer did not make is not touched.
TEST(PackageSwap, AnUnpackKilledBeforeItsSwapOnlyGoes) {
  SwapDirs d;
  write_bytes(d.dest / ".openclaw-unpack-mine/notes.txt", "the user's");
  ASSERT_TRUE(recover_package_swaps(d.dest).ok());
  EXPECT_FALSE(fs::exists(d.folder));
  EXPECT_EQ(read_bytes(d.dest / ".openclaw-unpack-mine/notes.txt"), "the user's");
  d.expect_old();
}

// The number of pages a tmpfs file may still take after this: every other one is taken.
void fill_disk_leaving(const fs::path& file, long pages) {
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd) << std::strerror(errno);
  const std::string block(4096, 'f');
  off_t size = 0;
  for (ssize_t n; (n = ::write(fd.get(), block.data(), block.size())) > 0;) size += n;
  ASSERT_EQ(errno, ENOSPC);
  ASSERT_EQ(::ftruncate(fd.get(), (size / 4096 - pages) * 4096), 0);
}

// One more move in a journal, before its closing line, which counts it.
void add_move(const fs::path& file, const std::string& line) {
  std::string text = read_bytes(file);
  const auto close = text.rfind("\nend ");
  if (close == std::string::npos || !text.starts_with("tolva package swap 3\n")) {
    write_bytes(file, text + line + "\n");
    return;
  }
  const std::size_t moves = std::stoul(text.substr(close + 5));
  text.resize(close + 1);
  write_bytes(file, text + line + "\nend " + std::to_string(moves + 1) + "\n");
}

// The journal as the first builds wrote it: their header, no start time, no version it
// replaces, no device in a move, no closing line. One already in that form stays as it is.
void rewrite_in_first_format(const fs::path& file) {
  const std::string text = read_bytes(file);
  if (text.starts_with("tolva package swap 1\n")) return;
  ASSERT_TRUE(text.starts_with("tolva package swap 3\n")) << text;
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "tolva package swap 3") line = "tolva package swap 1";
    if (line.starts_with("begun ") || line.starts_with("replaces ") || line.starts_with("end ")) continue;
    // "retire <slot> <device> ..." or "place <device> ...": the device goes.
    if (const bool retire = line.starts_with("retire "); retire || line.starts_with("place ")) {
      const auto device = line.find(' ', retire ? line.find(' ') + 1 : 0) + 1;
      line.erase(device, line.find(' ', device) + 1 - device);
    }
    out += line + "\n";
  }
  write_bytes(file, out);
}

// A journal is taken for what a swap could have written, never for more: a move that would
// reach outside the install folder, by its path or through a link in it, or an entry that
// only shares an inode number, moves nothing of the user's.
TEST(PackageSwap, AJournalNeverMovesAnythingOutsideTheInstallFolder) {
  struct Case {
    const char* name;
    std::string rel;          // as the journal gives it; empty: the thesis by its absolute path
    bool inside;              // the entry named is the user's own file in the install folder
    std::uint64_t other_dev;  // added to the entry's device
    bool settles;             // the swap is settled (forward or back); else it is kept
    bool first_format;        // the journal as earlier builds wrote it, which recovery still reads
  };
  const Case cases[] = {
      {"an absolute path", "", false, 0, false, false},
      {"a path up and out", "../Documents/thesis.txt", false, 0, false, false},
      {"a path through a link in the install folder", "docs/thesis.txt", false, 0, true, false},
      {"the same inode on another device", "notes.txt", true, 1, true, false},
      {"an earlier build's absolute path", "", false, 0, false, true},
      {"an earlier build's path up and out", "../Documents/thesis.txt", false, 0, false, true},
      {"an earlier build's path through a link", "docs/thesis.txt", false, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapDirs d;
    const fs::path thesis = d.home.path() / "Documents/thesis.txt";
    write_bytes(thesis, "my thesis");
    write_bytes(d.dest / "notes.txt", "my notes");
    fs::create_directory_symlink(d.home.path() / "Documents", d.dest / "docs");
    test::kill_swap_after(d.swap(), 6);  // every move made, the swap not yet marked complete
    struct stat st {};
    ASSERT_EQ(::lstat((c.inside ? d.dest / "notes.txt" : thesis).c_str(), &st), 0);
    const std::string rel = c.rel.empty() ? thesis.string() : c.rel;
    if (c.first_format) {
      ASSERT_NO_FATAL_FAILURE(rewrite_in_first_format(d.folder / "swap-journal"));
      add_move(d.folder / "swap-journal", "retire 99 " + std::to_string(st.st_ino) + " " + rel);
    } else {
      add_move(d.folder / "swap-journal",
               "retire 99 " + std::to_string(st.st_dev + c.other_dev) + " " + std::to_string(st.st_ino) + " " + rel);
    }

    auto r = recover_package_swaps(d.dest);
    EXPECT_EQ(read_bytes(thesis), "my thesis");
    EXPECT_EQ(read_bytes(d.dest / "notes.txt"), "my notes");
    EXPECT_TRUE(fs::is_symlink(d.dest / "docs"));
    d.expect_bystanders();
    if (c.settles) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_FALSE(d.staging_left());
      EXPECT_TRUE(openclaw_install_marked_complete());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find(path_text(d.folder)), std::string::npos) << r.error();
      EXPECT_NE(r.error().find("outside the install folder"), std::string::npos) << r.error();
      EXPECT_EQ(read_bytes(d.folder / "old/0/old.js"), "old");
    }
  }
}

TEST(PackageSwap, TheJournalReaderRefusesWhatNoSwapWrote) {
  TempHome home;
  const fs::path folder = home.path();
  const std::string head = "tolva package swap 2\nbegun 5\ncomplete-before yes\nversion 2026.3.24\n";
  const std::string outside = "the journal names a path outside the install folder: ";
  const std::string broken = "the journal has a broken line: ";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"whole", head + "md5 x\nretire 0 7 8 node_modules/openclaw\nplace 7 9 bin/openclaw\n", ""},
      {"an earlier build's", "tolva package swap 1\ncomplete-before no\nversion 1\nretire 0 8 node_modules/openclaw\n",
       ""},
      {"a cut line", head + "place 7 9 bin/open", "the journal ends in the middle of a line"},
      {"an unknown key", head + "delete 7 9 bin\n", broken + "delete 7 9 bin"},
      {"a move without its device", head + "place 9 bin/openclaw\n", broken + "place 9 bin/openclaw"},
      {"a number that is not one", head + "place 7 9x bin\n", broken + "place 7 9x bin"},
      {"a mark that is neither", "tolva package swap 2\ncomplete-before maybe\n", broken + "complete-before maybe"},
      {"an absolute path", head + "place 7 9 /home/u/thesis.txt\n", outside + "place 7 9 /home/u/thesis.txt"},
      {"a path up and out", head + "retire 0 7 9 bin/../../thesis.txt\n",
       outside + "retire 0 7 9 bin/../../thesis.txt"},
      {"a path with a dot step", head + "place 7 9 ./bin\n", outside + "place 7 9 ./bin"},
      {"a path ending in a slash", head + "place 7 9 bin/\n", outside + "place 7 9 bin/"},
      {"another program's", "tolva package swap 4\ncomplete-before yes\n",
       "the journal is not one this program writes"},
      {"no mark", "tolva package swap 2\nversion 1\n", "the journal is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = parse_swap_journal(folder, folder / "dest", c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(j.ok());
      EXPECT_EQ(j.error(), c.error);
      continue;
    }
    ASSERT_TRUE(j.ok()) << j.error();
    ASSERT_FALSE(j->moves.empty());
    EXPECT_EQ(j->moves[0].rel, "node_modules/openclaw");
    EXPECT_EQ(j->moves[0].slot, std::optional<std::size_t>(0));
    EXPECT_EQ(j->moves[0].inode, 8u);
  }
  // The devices: as written, or for an earlier build's journal the folder's own.
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  auto now = parse_swap_journal(folder, folder, cases[0].text);
  auto before = parse_swap_journal(folder, folder, cases[1].text);
  ASSERT_TRUE(now.ok() && before.ok());
  EXPECT_EQ(now->begun, 5u);
  EXPECT_EQ(now->swap.md5, std::optional<std::string>("x"));
  EXPECT_EQ(now->moves[1].device, 7u);
  EXPECT_FALSE(now->moves[1].slot);
  EXPECT_EQ(before->moves[0].device, static_cast<std::uint64_t>(st.st_dev));

  // This build's journals close with the number of their moves: one that lacks it, even
  // cut in the middle of a line, is read as far as it goes and known to be cut.
  const std::string sealed =
      "tolva package swap 3\nbegun 5\ncomplete-before yes\nversion 2026.3.24\nreplaces 2026.1.29\n"
      "retire 0 7 8 node_modules/openclaw\nplace 7 9 bin/openclaw\nend 2\n";
  struct Sealed {
    const char* name;
    std::string text;
    std::string error;  // empty: read
    bool cut;
    std::size_t moves;
  };
  const Sealed forms[] = {
      {"whole", sealed, "", false, 2},
      {"without its closing line", sealed.substr(0, sealed.rfind("end ")), "", true, 2},
      {"cut in the middle of a move", sealed.substr(0, sealed.rfind("place") + 9), "", true, 1},
      {"cut before its mark", sealed.substr(0, sealed.find("complete-before")), "", true, 0},
      {"a closing line that miscounts", sealed.substr(0, sealed.rfind("end ")) + "end 3\n", broken + "end 3", false, 0},
      {"a line after the closing one", sealed + "place 7 10 bin/x\n", broken + "place 7 10 bin/x", false, 0},
  };
  for (const auto& c : forms) {
    SCOPED_TRACE(c.name);
    auto j = parse_swap_journal(folder, folder, c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(j.ok());
      EXPECT_EQ(j.error(), c.error);
      continue;
    }
    ASSERT_TRUE(j.ok()) << j.error();
    EXPECT_EQ(j->cut, c.cut);
    EXPECT_EQ(j->moves.size(), c.moves);
    EXPECT_EQ(j->replaces, c.moves ? "2026.1.29" : "");
  }
}

// A journal lost after the old package was set aside: the folder holds its only copy, so it
// stays, and the user is told where it is and what to do.
TEST(PackageSwap, ACopySetAsideWithoutItsJournalIsKept) {
  SwapDirs d;
  test::kill_swap_after(d.swap(), 1);
  fs::remove(d.folder / "swap-journal");
  for (int round = 0; round < 2; ++round) {
    auto r = recover_package_swaps(d.dest);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("上次中断的 OpenClaw 升级未能收尾")) << r.error();
    EXPECT_NE(r.error().find(path_text(d.folder)), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("移出"), std::string::npos) << r.error();
    EXPECT_EQ(read_bytes(d.folder / "old/0/old.js"), "old");
    EXPECT_EQ(read_bytes(d.folder / "new/node_modules/openclaw/new.js"), "new");
  }
}

// Two installs cut off one on top of the other: the later swap is settled first. When it
// goes forward its package is the install; when it is put back, the earlier one is settled
// as if it had been alone.
TEST(PackageSwap, TwoCutOffSwapsAreSettledNewestFirst) {
  for (const bool later_whole : {true, false}) {
    SCOPED_TRACE(later_whole ? "the later tree whole" : "the later tree lost a part");
    SwapDirs d;
    test::kill_swap_after(d.swap(), 2);  // the old package and the .cmd set aside
    fs::path later;
    {
      // Held, so that making the later folder does not sweep it away.
      auto held = claim_unheld_temp_dirs(d.dest, kUnpackStagingPrefix);
      ASSERT_EQ(held.size(), 1u);
      HeldTempDir made(kUnpackStagingPrefix, d.dest);
      later = made.path();
      made.keep();
    }
    write_bytes(later / "new/node_modules/openclaw/later.js", "later");
    write_bytes(later / "new/node_modules/openclaw/package.json", R"({"version": "2026.4.1"})");
    write_bytes(later / "new/bin/openclaw", "later launcher");
    const PackageSwap b{
        later, d.dest, {"node_modules/openclaw", "bin/openclaw.cmd", "openclaw"}, "later-md5", "2026.4.1"};
    test::kill_swap_after(b, 1);  // the old launcher set aside
    if (!later_whole) fs::remove_all(later / "new/node_modules/openclaw");

    auto r = recover_package_swaps(d.dest);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(d.staging_left());
    const std::string record = read_bytes(d.dest / "tolva.json");
    if (later_whole) {
      EXPECT_EQ(read_bytes(d.dest / "node_modules/openclaw/later.js"), "later");
      EXPECT_FALSE(fs::exists(d.dest / "node_modules/openclaw/new.js"));
      EXPECT_FALSE(fs::exists(d.dest / "node_modules/openclaw/old.js"));
      EXPECT_EQ(read_bytes(d.dest / "bin/openclaw"), "later launcher");
      EXPECT_EQ(read_bytes(d.dest / ".openclaw-md5"), "later-md5");
      EXPECT_TRUE(openclaw_install_marked_complete());
      EXPECT_NE(record.find("\"version\": \"2026.4.1\""), std::string::npos) << record;
      d.expect_bystanders();
    } else {
      d.expect_new();
      EXPECT_NE(record.find("\"version\": \"2026.3.24\""), std::string::npos) << record;
    }
  }
}

// On a full disk the swap finishes but the installed record may not fit: the copy set aside
// goes to make room, and a record that still does not fit follows the package at the next
// start once there is room. It never names the old version for the new package as settled.
TEST(PackageSwap, TheRecordFollowsThePackageOnceItCanBeWritten) {
  struct Case {
    const char* name;
    std::size_t record_kib;
    bool at_once;
  };
  const Case cases[] = {{"room made by the copy set aside", 10, true},
                        {"no room until the user makes some", 80, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapDirs d("size=1m");
    if (!d.disk->error.empty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << d.disk->error;
    write_bytes(d.dest / "tolva.json",
                R"({"gateway": {"version": "2026.1.29", "openclawBin": "x"}, "keep": 1, "notes": ")" +
                    std::string(c.record_kib * 1024, 'n') + "\"}");
    test::kill_swap_after(d.swap(), 6);  // every move made, the swap not yet marked complete
    fill_disk_leaving(d.dest / "filler", 1);

    auto r = recover_package_swaps(d.dest);
    d.expect_new();
    if (c.at_once) {
      ASSERT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().starts_with("上次中断的 OpenClaw 升级已完成，但安装记录未能写入")) << r.error();
      EXPECT_NE(r.error().find("清理磁盘空间"), std::string::npos) << r.error();
      EXPECT_NE(read_bytes(d.dest / "tolva.json").find("2026.1.29"), std::string::npos);
      EXPECT_TRUE(d.staging_left());
      // The next start, once the user has made room.
      fs::remove(d.dest / "filler");
      r = recover_package_swaps(d.dest);
      ASSERT_TRUE(r.ok()) << r.error();
      d.expect_new();
    }
    EXPECT_FALSE(d.staging_left());
    const std::string record = read_bytes(d.dest / "tolva.json");
    EXPECT_NE(record.find("\"version\": \"2026.3.24\""), std::string::npos) << record.substr(0, 200);
    EXPECT_NE(record.find("\"keep\": 1"), std::string::npos);
  }
}

// The journal's first `lines` lines, and `partial` characters of the next.
void cut_journal(const fs::path& file, std::size_t lines, std::size_t partial = 0) {
  const std::string text = read_bytes(file);
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
  write_bytes(file, text.substr(0, std::min(at + partial, text.size())));
}

std::size_t line_count(const fs::path& file) {
  const std::string text = read_bytes(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Every device number in the journal moved on, as a reboot that numbers the disk anew
// leaves it.
void renumber_journal(const fs::path& file) {
  std::string out;
  const std::string text = read_bytes(file);
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (const bool retire = line.starts_with("retire "); retire || line.starts_with("place ")) {
      const auto from = line.find(' ', retire ? line.find(' ') + 1 : 0) + 1;
      const auto to = line.find(' ', from);
      line.replace(from, to - from, std::to_string(std::stoull(line.substr(from, to - from)) + 1));
    }
    out += line + "\n";
  }
  write_bytes(file, out);
}

// A swap killed with the old package and its launcher set aside (and, past 3 moves, some of
// the new one placed), then its journal renumbered, cut short, taken for finished or lost:
// whatever the journal says, a whole package ends in place and the folder goes, or the
// folder stays with the old package in it and the status says where and what to do.
TEST(PackageSwap, NoJournalLeadsToTheLossOfThePackage) {
  enum class End { New, Old, Kept };
  struct Case {
    std::string name;
    std::size_t killed_after;
    std::function<void(const fs::path& journal)> change;
    End end;
  };
  // The journal a swap killed after 3 moves writes: the header, when it began, the mark,
  // the version, the one it replaces, the fingerprint, 6 moves (the first 3 those made) and
  // the closing line.
  constexpr std::size_t kLines = 13;
  std::vector<Case> cases = {
      {"the disk numbered anew", 3, renumber_journal, End::New},
      {"the disk numbered anew, more placed", 5, renumber_journal, End::New},
      {"taken for finished with nothing placed", 3,
       [](const fs::path& j) { fs::rename(j, j.parent_path() / "swap-journal-done"); }, End::Old},
      {"taken for finished with part placed", 5,
       [](const fs::path& j) { fs::rename(j, j.parent_path() / "swap-journal-done"); }, End::Old},
      {"taken for finished, cut short too", 3,
       [](const fs::path& j) {
         cut_journal(j, 8);
         fs::rename(j, j.parent_path() / "swap-journal-done");
       },
       End::Kept},
      {"finished and then taken for it", 7,
       [](const fs::path& j) { fs::rename(j, j.parent_path() / "swap-journal-done"); }, End::New},
      {"lost", 3, [](const fs::path& j) { fs::remove(j); }, End::Kept},
  };
  for (std::size_t lines = 0; lines < kLines; ++lines) {
    // Cut after a whole line, and in the middle of the next. The moves set aside come on
    // lines 7 to 9: once the journal tells all three, they go back.
    for (const std::size_t partial : {std::size_t{0}, std::size_t{3}}) {
      cases.push_back({"cut after " + std::to_string(lines) + " lines" + (partial ? " and a part" : ""), 3,
                       [lines, partial](const fs::path& j) { cut_journal(j, lines, partial); },
                       lines >= 9 ? End::Old : End::Kept});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapDirs d;
    test::kill_swap_after(d.swap(), c.killed_after);
    const fs::path journal = d.folder / "swap-journal";
    if (c.name.starts_with("cut")) {
      ASSERT_EQ(line_count(journal), kLines) << read_bytes(journal);
    }
    c.change(journal);

    auto r = recover_package_swaps(d.dest);
    GatewayStatusOptions so;
    so.port = static_cast<std::uint16_t>(test::free_port());
    const GatewayStatus status = block_on(check_gateway_status(so));
    d.expect_bystanders();
    if (c.end == End::Kept) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(
          r.error().starts_with("上次中断的 OpenClaw 升级未能收尾：原来的版本保存在 " + path_text(d.folder) + " 中"))
          << r.error();
      EXPECT_NE(r.error().find("移出"), std::string::npos) << r.error();
      EXPECT_EQ(status.issue, std::optional<std::string>(r.error()));
      // The old package where the swap set it aside, or back in place as far as the
      // journal told; the new one where it was unpacked.
      const auto aside_or_back = [&](const std::string& rel, const std::string& slot) {
        return read_bytes(fs::exists(d.folder / "old" / slot) ? d.folder / "old" / slot : d.dest / rel);
      };
      EXPECT_EQ(aside_or_back("node_modules/openclaw/old.js", "0/old.js"), "old");
      EXPECT_EQ(aside_or_back("bin/openclaw", "2"), "old launcher");
      EXPECT_EQ(read_bytes(d.folder / "new/node_modules/openclaw/new.js"), "new");
      // Asked again, at the next start or install, it is still kept.
      EXPECT_FALSE(recover_package_swaps(d.dest).ok());
      EXPECT_EQ(aside_or_back("node_modules/openclaw/old.js", "0/old.js"), "old");
      EXPECT_EQ(aside_or_back("bin/openclaw", "2"), "old launcher");
      // Once the user has moved the folder away, the status no longer speaks of it.
      fs::rename(d.folder, d.home.path() / "kept-upgrade");
      EXPECT_NE(block_on(check_gateway_status(so)).issue, std::optional<std::string>(r.error()));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(d.staging_left());
    // The fixture's package has no script to run: what the status says is that, not the swap.
    EXPECT_FALSE(status.issue && status.issue->starts_with("上次中断")) << *status.issue;
    if (c.end == End::New) {
      d.expect_new();
      auto v = package_in_place(d.dest);
      EXPECT_TRUE(v.ok() && *v == "2026.3.24") << (v ? *v : v.error());
    } else {
      d.expect_old();
      auto v = package_in_place(d.dest);
      EXPECT_TRUE(v.ok() && *v == "2026.1.29") << (v ? *v : v.error());
      EXPECT_NE(read_bytes(d.dest / "tolva.json").find("2026.1.29"), std::string::npos);
    }
  }
}

// What counts as a whole package in place: its launcher and its package file readable,
// the file's version stated; a link only while it stays in the folder.
TEST(PackageSwap, APackageInPlaceIsWholeOnlyWhenItCanBeRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dest, const fs::path& home)> change;
    std::string error;  // empty: whole, as 2026.1.29
  };
  const Case cases[] = {
      {"whole", [](const fs::path&, const fs::path&) {}, ""},
      {"the older layout",
       [](const fs::path& dest, const fs::path&) { fs::rename(dest / "node_modules/openclaw", dest / "openclaw"); },
       ""},
      {"no launcher", [](const fs::path& dest, const fs::path&) { fs::remove(dest / "bin/openclaw"); },
       "bin/openclaw: No such file or directory"},
      {"an empty launcher", [](const fs::path& dest, const fs::path&) { write_bytes(dest / "bin/openclaw", ""); },
       "bin/openclaw is empty"},
      {"a launcher that is a folder",
       [](const fs::path& dest, const fs::path&) {
         fs::remove(dest / "bin/openclaw");
         fs::create_directory(dest / "bin/openclaw");
       },
       "bin/openclaw is not a file"},
      {"a launcher linked outside",
       [](const fs::path& dest, const fs::path& home) {
         write_bytes(home / "elsewhere", "#!/bin/sh\n");
         fs::remove(dest / "bin/openclaw");
         fs::create_symlink(home / "elsewhere", dest / "bin/openclaw");
       },
       "bin/openclaw: "},
      {"no package file",
       [](const fs::path& dest, const fs::path&) { fs::remove(dest / "node_modules/openclaw/package.json"); },
       "node_modules/openclaw/package.json: No such file or directory"},
      {"a package file cut short",
       [](const fs::path& dest, const fs::path&) {
         write_bytes(dest / "node_modules/openclaw/package.json", R"({"version": "2026)");
       },
       "node_modules/openclaw/package.json is not valid JSON"},
      {"no version",
       [](const fs::path& dest, const fs::path&) {
         write_bytes(dest / "node_modules/openclaw/package.json", R"({"name": "openclaw"})");
       },
       "node_modules/openclaw/package.json states no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapDirs d;
    c.change(d.dest, d.home.path());
    auto v = package_in_place(d.dest);
    if (c.error.empty()) {
      ASSERT_TRUE(v.ok()) << v.error();
      EXPECT_EQ(*v, "2026.1.29");
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_TRUE(v.error().starts_with(c.error)) << v.error();
    }
  }
}

}  // namespace
}  // namespace tolva
