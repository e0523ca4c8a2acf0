/*
 * Checks which Node.js the search settles on and how an older openclaw folder and launcher are
 * brought to their present place. The search tests lay stub programs in a temporary home and
 * compare the returned path; the migration tests lay files, run the migration and compare its
 * messages and what is on disk. The search depends on HOME and NVM_DIR as well as on the
 * NodeSearch it is given, so the tests control all three.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gateway/node_layout.hpp"
#include "gateway_test_util.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using test::read_text;
using test::ScopedEnv;
using test::write_text;

// The stub never has to act as Node: these tests compare its path only.
void touch_exe(const fs::path& p) {
  fs::create_directories(p.parent_path());
  write_text(p, "#!/bin/sh\n");
  fs::permissions(p, fs::perms(0755));
}

class FindSystemNode : public ::testing::Test {
 protected:
  // Stays first, because the members below build their paths from it in order of declaration.
  TempHome home;
  ScopedEnv nvm_env{"NVM_DIR", std::nullopt};
  fs::path nvm = home.path() / ".nvm";
  fs::path outside = home.path() / "outside";
  // Nothing of this machine takes part: no fixed paths, a PATH without a node.
  NodeSearch search{{}, (home.path() / "no-such-folder").string()};

  fs::path nvm_node(const std::string& version) { return nvm / "versions/node" / version / "bin/node"; }
};

// The alias 22 fits v22.9.0 and v22.10.0 but not v20.1.0. Compared byte by byte, '9' is greater
// than '1', so v22.9.0 wins although 10 is the higher number.
TEST_F(FindSystemNode, NvmDefaultAliasPicksTheGreatestFolderByBytes) {
  fs::create_directories(nvm / "alias");
  write_text(nvm / "alias/default", "22\n");
  for (auto v : {"v20.1.0", "v22.9.0", "v22.10.0"}) touch_exe(nvm_node(v));
  EXPECT_EQ(find_system_node(search), nvm_node("v22.9.0").string());

  fs::remove(nvm_node("v22.9.0"));
  EXPECT_EQ(find_system_node(search), nvm_node("v22.10.0").string());
}

// The alias is matched without a leading v: 22 would fit the folder v22.3.0, while "v22.3.0"
// itself does not. Names such as lts/iron and node are not resolved to a version either.
TEST_F(FindSystemNode, AliasIsAPlainPrefix) {
  fs::create_directories(nvm / "alias");
  touch_exe(nvm_node("v22.3.0"));
  for (auto alias : {"v22.3.0", "lts/iron", "node"}) {
    write_text(nvm / "alias/default", alias);
    EXPECT_EQ(find_system_node(search), std::nullopt) << alias;
  }
  // NVM_DIR wins over ~/.nvm.
  fs::path other = home.path() / "elsewhere";
  fs::create_directories(other / "alias");
  write_text(other / "alias/default", "22");
  touch_exe(other / "versions/node/v22.1.0/bin/node");
  ScopedEnv env("NVM_DIR", other.string());
  EXPECT_EQ(find_system_node(search), (other / "versions/node/v22.1.0/bin/node").string());
}

// Candidates are added from the weakest to the strongest, with the earlier ones left in place, so
// each new one must displace the last.
TEST_F(FindSystemNode, OrderOfTheOtherCandidates) {
  const fs::path fixed1 = outside / "usr-local/node";
  const fs::path fixed2 = outside / "homebrew/node";
  const fs::path fnm = home.path() / ".local/share/fnm/node-versions/v22/installation/bin/node";
  const fs::path on_path = outside / "path-bin/node";
  // The first PATH folder does not exist, so the search has to go on to the second.
  NodeSearch s{{fixed1, fixed2}, (outside / "empty").string() + ":" + (outside / "path-bin").string()};

  touch_exe(on_path);
  EXPECT_EQ(find_system_node(s), on_path.string());
  touch_exe(fnm);
  EXPECT_EQ(find_system_node(s), fnm.string());
  touch_exe(fixed2);
  EXPECT_EQ(find_system_node(s), fixed2.string());
  touch_exe(fixed1);
  EXPECT_EQ(find_system_node(s), fixed1.string());
  // nvm's default comes before all of them.
  fs::create_directories(nvm / "alias");
  write_text(nvm / "alias/default", "22");
  touch_exe(nvm_node("v22.0.0"));
  EXPECT_EQ(find_system_node(s), nvm_node("v22.0.0").string());
}

// Both the fnm and the nvm programs are in place and would be found through HOME; without it
// neither counts, while a fixed path still does.
TEST_F(FindSystemNode, WithoutHomeOnlyFixedPathsAndPath) {
  touch_exe(home.path() / ".local/share/fnm/node-versions/v22/installation/bin/node");
  fs::create_directories(nvm / "alias");
  write_text(nvm / "alias/default", "22");
  touch_exe(nvm_node("v22.0.0"));
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(find_system_node(search), std::nullopt);
  const fs::path fixed = outside / "fixed/node";
  touch_exe(fixed);
  EXPECT_EQ(find_system_node(NodeSearch{{fixed}, search.path_value}), fixed.string());
}

class MigrateLayout : public ::testing::Test {
 protected:
  TempHome home;
  fs::path tolva = home.path() / ".tolva";
  fs::path shim = tolva / "bin/openclaw";

  std::string migrate() {
    ::testing::internal::CaptureStderr();
    migrate_openclaw_layout();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(MigrateLayout, MovesTheLegacyPackageOnlyWhenTheCurrentOneIsMissing) {
  fs::create_directories(tolva / "openclaw/dist");
  write_text(tolva / "openclaw/openclaw.mjs", "legacy");
  std::string err = migrate();
  // The whole output is compared, so the move must be reported once and nothing else said, not
  // even about the launcher, which does not exist here.
  EXPECT_EQ(err, "info: migrated openclaw: " + (tolva / "openclaw").string() + " -> " +
                     (tolva / "node_modules/openclaw").string() + "\n");
  EXPECT_EQ(read_text(tolva / "node_modules/openclaw/openclaw.mjs"), "legacy");
  EXPECT_FALSE(fs::exists(tolva / "openclaw"));

  // Both present: nothing moves.
  fs::create_directories(tolva / "openclaw");
  write_text(tolva / "openclaw/openclaw.mjs", "second");
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(tolva / "openclaw/openclaw.mjs"), "second");
  EXPECT_EQ(read_text(tolva / "node_modules/openclaw/openclaw.mjs"), "legacy");
}

TEST_F(MigrateLayout, FailedMoveIsAWarning) {
  fs::create_directories(tolva / "openclaw");
  // node_modules as a plain file: the parent of the new place cannot exist.
  write_text(tolva / "node_modules", "x");
  std::string err = migrate();
  // Only the start is compared, since the reason after it is not this test's concern.
  EXPECT_TRUE(err.starts_with("warning: migrate openclaw failed: ")) << err;
  // After a failed move the old package must still be where it was.
  EXPECT_TRUE(fs::exists(tolva / "openclaw"));
}

TEST_F(MigrateLayout, RewritesAnOldLauncher) {
  fs::create_directories(shim.parent_path());
  write_text(
      shim, "#!/bin/sh\n# ../openclaw/openclaw.mjs\nexec node \"$(dirname \"$0\")/../openclaw/openclaw.mjs\" \"$@\"\n");
  // Not executable beforehand, so the 0755 found afterwards can only come from the migration.
  fs::permissions(shim, fs::perms(0644));
  EXPECT_EQ(migrate(), "info: fixed openclaw shim path: " + shim.string() + "\n");
  // Both mentions of the old path are replaced, the one in the comment as well as the one in the
  // command.
  EXPECT_EQ(read_text(shim),
            "#!/bin/sh\n# ../node_modules/openclaw/openclaw.mjs\nexec node \"$(dirname "
            "\"$0\")/../node_modules/openclaw/openclaw.mjs\" \"$@\"\n");
  EXPECT_EQ(fs::status(shim).permissions() & fs::perms::all, fs::perms(0755));

  // Already current (even with an old reference left in it): untouched.
  const std::string mixed = "../node_modules/openclaw/openclaw.mjs ../openclaw/openclaw.mjs";
  // One reference to the current place is enough to count as up to date. The old path is not
  // contained in the new one, since "../" is followed by "node_modules" there, so the two can be
  // told apart by plain text.
  write_text(shim, mixed);
  EXPECT_EQ(migrate(), "");
  EXPECT_EQ(read_text(shim), mixed);
}

}  // namespace
}  // namespace tolva
