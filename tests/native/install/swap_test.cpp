// Moving an unpacked package into the program folder, and putting everything back when a
// move fails part-way.

#include <gtest/gtest.h>

#include "install/package_swap.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

struct SwapDirs {
  TempHome home;
  fs::path staged = home.path() / "staged";
  fs::path dest = home.path() / "dest";
  fs::path aside = home.path() / "aside";
  PackageSwap swap() const { return {staged, dest, aside, {"node_modules/openclaw", "bin/openclaw.cmd"}}; }
};

TEST(PackageSwap, TheOldPackageGoesAsideAndTheRestIsMergedIn) {
  SwapDirs d;
  write_bytes(d.dest / "node_modules/openclaw/old.js", "old");
  write_bytes(d.dest / "node_modules/other/keep.js", "other");
  write_bytes(d.dest / "bin/openclaw", "old launcher");
  write_bytes(d.dest / "bin/openclaw.cmd", "cmd");
  write_bytes(d.dest / "bin/node", "runtime");
  write_bytes(d.staged / "node_modules/openclaw/new.js", "new");
  write_bytes(d.staged / "bin/openclaw", "new launcher");
  bool restored = false;
  auto r = swap_in_package(d.swap(), restored);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_bytes(d.dest / "node_modules/openclaw/new.js"), "new");
  EXPECT_FALSE(fs::exists(d.dest / "node_modules/openclaw/old.js"));
  EXPECT_EQ(read_bytes(d.dest / "node_modules/other/keep.js"), "other");
  EXPECT_EQ(read_bytes(d.dest / "bin/openclaw"), "new launcher");
  EXPECT_FALSE(fs::exists(d.dest / "bin/openclaw.cmd"));
  EXPECT_EQ(read_bytes(d.dest / "bin/node"), "runtime");
}

// A move that fails after others succeeded: the folder is as it was before the swap.
TEST(PackageSwap, AFailedMovePutsBackWhatMovedBeforeIt) {
  SwapDirs d;
  write_bytes(d.dest / "node_modules/openclaw/old.js", "old");
  write_bytes(d.dest / "z/inside", "a folder the package replaces by a file");
  write_bytes(d.staged / "a/new", "new");
  write_bytes(d.staged / "node_modules/openclaw/new.js", "new");
  write_bytes(d.staged / "z", "file");
  // The second entry set aside (z, after node_modules/openclaw) finds its place taken.
  write_bytes(d.aside / "1/taken", "x");
  bool restored = false;
  auto r = swap_in_package(d.swap(), restored);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(restored);
  EXPECT_TRUE(r.error().starts_with("move z: ")) << r.error();
  EXPECT_EQ(read_bytes(d.dest / "node_modules/openclaw/old.js"), "old");
  EXPECT_FALSE(fs::exists(d.dest / "node_modules/openclaw/new.js"));
  EXPECT_FALSE(fs::exists(d.dest / "a"));
  EXPECT_EQ(read_bytes(d.dest / "z/inside"), "a folder the package replaces by a file");
  EXPECT_EQ(read_bytes(d.staged / "a/new"), "new");
  EXPECT_EQ(read_bytes(d.staged / "node_modules/openclaw/new.js"), "new");
}

}  // namespace
}  // namespace tolva
