// Moving an unpacked package into the program folder: putting everything back when a move
// fails part-way, and settling a swap that a kill cut off between two moves.

#include <gtest/gtest.h>

#include "core/held_temp_dir.hpp"
#include "gateway/gateway_status.hpp"
#include "install/package_swap.hpp"
#include "swap_kill.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

// An install of the old package in ~/.tolva with its record, and a new one unpacked beside
// it in a folder as the installer makes it (marked, and held by nobody once made).
struct SwapDirs {
  TempHome home;
  fs::path dest = home.path() / ".tolva";
  fs::path folder;

  SwapDirs() {
    write_bytes(dest / "node_modules/openclaw/old.js", "old");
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

}  // namespace
}  // namespace tolva
