/*
 * These tests run ensure_path_in_profile on temporary home folders and compare the profile's exact
 * bytes with the block it should have gained. The first covers which profile is chosen and when
 * nothing is added, the second the quoting and a missing home. The third joins the two, since a
 * repeated call must recognise a path that was written in quoted form.
 */
#include <gtest/gtest.h>

#include "install/profile_path.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

TEST(EnsurePathInProfile, PicksTheProfileAndAddsTheLineOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // existing profiles
    std::string changed;                                     // the one that gains the line
    bool gains;
  };
  // Stands in for the bin folder, whose path is known only once a round has made its home.
  const std::string bin_marker = "@BIN@";
  const Case cases[] = {
      {"no profile", {}, ".profile", true},
      {"zshrc first", {{".zshrc", "# z\n"}, {".bash_profile", "# b\n"}}, ".zshrc", true},
      {"bashrc before profile", {{".bashrc", ""}, {".profile", "x\n"}}, ".bashrc", true},
      {"mentioned in a comment", {{".bashrc", "# see @BIN@ later\n"}}, ".bashrc", false},
      {"only the program folder", {{".profile", "export X=~/.tolva\n"}}, ".profile", true},
  };
  for (const auto& c : cases) {
    TempHome home;
    const fs::path tolva = home.path() / ".tolva";
    const std::string bin = (tolva / "bin").string();
    std::map<std::string, std::string> before;
    for (auto [name, text] : c.files) {
      // Each search restarts at the beginning, so this ends only because the path put in does not
      // contain the marker.
      for (std::size_t at; (at = text.find(bin_marker)) != std::string::npos;) text.replace(at, bin_marker.size(), bin);
      write_bytes(home.path() / name, text);
      before[name] = text;
    }
    auto r = ensure_path_in_profile(tolva);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    const std::string block = "\n# Added by Tolva\nexport PATH=\"" + bin + ":$PATH\"\n";
    // For a profile that did not exist, operator[] yields an empty string, so "no profile" expects
    // the block alone.
    const std::string want = before[c.changed] + (c.gains ? block : "");
    EXPECT_EQ(read_bytes(home.path() / c.changed), want) << c.name;
    for (const auto& [name, text] : before) {
      if (name != c.changed) {
        EXPECT_EQ(read_bytes(home.path() / name), text) << c.name << " " << name;
      }
    }
    // A second run adds nothing.
    ASSERT_TRUE(ensure_path_in_profile(tolva).ok());
    EXPECT_EQ(read_bytes(home.path() / c.changed), want) << c.name;
  }
}

TEST(EnsurePathInProfile, QuotesTheFolderForTheShell) {
  // Quotes, dollars, backticks and backslashes in the folder gain a backslash; the dollar of $PATH
  // stays bare so that the shell expands it.
  EXPECT_EQ(profile_path_block("/home/a\"b$c`d\\e/.tolva/bin"),
            "\n# Added by Tolva\nexport PATH=\"/home/a\\\"b\\$c\\`d\\\\e/.tolva/bin:$PATH\"\n");
  TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // An absolute folder does not help: the profile is looked up from the home.
  auto r = ensure_path_in_profile("/x/.tolva");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot find HOME");
}

// For a home whose path the line must quote, a second start must find what the first wrote.
TEST(EnsurePathInProfile, AHomeThatNeedsQuotingGetsTheLineOnce) {
  for (const std::string odd : {"a\"b", "a$b", "a\\b", "a`b", "mixed \" $HOME \\ `x`"}) {
    TempHome home;
    const fs::path dir = home.path() / odd;
    fs::create_directories(dir);
    test::ScopedEnv env("HOME", dir.string());
    const fs::path tolva = dir / ".tolva";
    for (int start = 0; start < 3; ++start) ASSERT_TRUE(ensure_path_in_profile(tolva).ok()) << odd;
    // One block after three starts: a"b is stored as a\"b, so searching for the raw path would
    // miss it and append again.
    EXPECT_EQ(read_bytes(dir / ".profile"), profile_path_block((tolva / "bin").string())) << odd;
  }
}

}  // namespace
}  // namespace tolva
