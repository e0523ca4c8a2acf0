// The default configuration made from the template, with the fillers of its placeholders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "core/json.hpp"
#include "install/default_config.hpp"
#include "install/gateway_token.hpp"
#include "install/iso_timestamp.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

// lstat reports on a symlink itself, not on what it points to. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits. An unreadable path gives 0, which equals
// none of the modes expected below, so a missing file fails the check.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(IsoTimestamp, CalendarTable) {
  // A time before the epoch is expected to come out as the epoch itself, so -5 and 0 share one
  // text. For 68256000000 ms, which is 790 days, take off 730 for 1970 and 1971 and 31 + 29 for
  // January and February of the leap year 1972: that lands on March 1.
  const std::pair<std::int64_t, const char*> cases[] = {
      {-5, "1970-01-01T00:00:00.000Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {68256000000, "1972-03-01T00:00:00.000Z"},
      {946684799999, "1999-12-31T23:59:59.999Z"},
      {1709208000000, "2024-02-29T12:00:00.000Z"},
      {1774852818533, "2026-03-30T06:40:18.533Z"},
      // 2100 is no leap year: the day after 02-28 is 03-01.
      {4107542400000 - 86400000, "2100-02-28T00:00:00.000Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(iso_timestamp(ms), text) << ms;
  EXPECT_TRUE(std::regex_match(iso_timestamp_now(), std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST(RandomGatewayToken, FreshHexEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto t = random_gateway_token();
    // regex_match has to cover the whole string, so this demands exactly 48 lowercase hex digits.
    // The set drops duplicates, so a final size of 8 means no two tokens were equal.
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{48}"))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 8u);
}

// The target folder is never passed to init_default_config, which has to arrive at config_dir()
// through the home that home_ provides. gtest builds a new fixture object for each test, so every
// test starts with its own home.
class DefaultConfigTest : public ::testing::Test {
 protected:
  fs::path resources() const { return home_.path() / "res"; }
  fs::path templ() const { return resources() / "openclaw-config-template"; }
  fs::path config_dir() const { return home_.path() / ".openclaw"; }
  TempHome home_;
};

TEST_F(DefaultConfigTest, CopiesFillsAndTightens) {
  // Apart from {user}, the placeholders are ordinary literal values: a version, two different
  // timestamps and one token that occurs twice.
  write_bytes(
      templ() / "openclaw.json",
      R"({"home":"{user}/w","v":"2026.3.24","a":"2026-03-30T06:40:18.533Z","b":"2026-03-30T04:25:59.885Z",)"
      R"("t":"c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28","t2":"c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28"})");
  write_bytes(templ() / "workspace/notes/AGENTS.md", "# agents\n");
  ::chmod((templ() / "workspace/notes/AGENTS.md").c_str(), 0664);
  ASSERT_TRUE(init_default_config(resources(), "v2026.4.1").ok());

  auto doc = Json::parse(read_bytes(config_dir() / "openclaw.json"));
  EXPECT_EQ(doc["home"], home_.path().string() + "/w");
  // The version was passed in as "v2026.4.1", so the leading "v" has to be dropped before it is
  // filled in.
  EXPECT_EQ(doc["v"], "2026.4.1");
  // The template held two different times here; equal values show that one moment is used for
  // both.
  EXPECT_EQ(doc["a"], doc["b"]);
  EXPECT_TRUE(std::regex_match(doc["a"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_TRUE(std::regex_match(doc["t"].get<std::string>(), std::regex("[0-9a-f]{48}")));
  EXPECT_NE(doc["t"], "c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28");
  EXPECT_EQ(doc["t"], doc["t2"]);  // one token for every occurrence
  EXPECT_EQ(read_bytes(config_dir() / "workspace/notes/AGENTS.md"), "# agents\n");
  for (const auto& p : {config_dir(), config_dir() / "workspace", config_dir() / "workspace/notes"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  // AGENTS.md was 0664 in the template, so 0600 here shows that the mode is set and not carried
  // over by the copy.
  for (const auto& p : {config_dir() / "openclaw.json", config_dir() / "workspace/notes/AGENTS.md"})
    EXPECT_EQ(mode_of(p), 0600u) << p;
}

TEST_F(DefaultConfigTest, ExistingConfigIsNeverTouched) {
  // An empty file is not valid JSON, yet its mere presence has to end the call with success.
  write_bytes(config_dir() / "openclaw.json", "");
  ::chmod((config_dir() / "openclaw.json").c_str(), 0644);
  // Not even the template is needed.
  ASSERT_TRUE(init_default_config(resources(), "2026.3.24").ok());
  EXPECT_EQ(read_bytes(config_dir() / "openclaw.json"), "");
  EXPECT_EQ(mode_of(config_dir() / "openclaw.json"), 0644u);
}

TEST_F(DefaultConfigTest, Failures) {
  auto r = init_default_config(resources(), "2026.3.24");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "config template not found at " + templ().string());

  auto no_res = init_default_config(Result<fs::path>(fail("no shell")), "2026.3.24");
  EXPECT_EQ(no_res.error(), "cannot resolve resource dir: no shell");

  // A template without openclaw.json is copied, then the step fails.
  write_bytes(templ() / "other.json", "{}");
  ::chmod((templ() / "other.json").c_str(), 0644);
  r = init_default_config(resources(), "2026.3.24");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("read openclaw.json: ")) << r.error();
  // The mode is still 0644 because the failed read ends the call before permissions are tightened.
  // The copied files stay behind as the template had them.
  EXPECT_EQ(mode_of(config_dir() / "other.json"), 0644u);
}

TEST(RestrictConfigPermissions, NeverFollowsLinks) {
  TempHome home;
  const fs::path dir = home.path() / "cfg";
  const fs::path outside = home.path() / "outside";
  write_bytes(outside / "secret.txt", "x");
  ::chmod((outside / "secret.txt").c_str(), 0644);
  ::chmod(outside.c_str(), 0755);
  write_bytes(dir / "a.json", "{}");
  // chmod follows symlinks, so both links have to be skipped. Otherwise outside would drop from
  // 0755 to 0700 and secret.txt from 0644 to 0600.
  fs::create_symlink(outside, dir / "link-dir");
  fs::create_symlink(outside / "secret.txt", dir / "link-file");
  restrict_config_permissions(dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "a.json"), 0600u);
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_EQ(mode_of(outside / "secret.txt"), 0644u);
}

// The template shipped with the program, filled in, is what the gateway is started with.
TEST(ConfigTemplate, ShippedTemplateIsACompleteLocalConfiguration) {
  TempHome home;
  const fs::path resources = fs::path(TOLVA_SOURCE_DIR) / "resources";
  ASSERT_TRUE(init_default_config(resources, "2026.3.24").ok());
  auto text = read_bytes(home.path() / ".openclaw/openclaw.json");
  auto doc = Json::parse(text);
  EXPECT_EQ(doc["gateway"]["mode"], "local");
  EXPECT_EQ(doc["gateway"]["bind"], "loopback");
  EXPECT_EQ(doc["gateway"]["port"], 18789);
  EXPECT_EQ(doc["gateway"]["auth"]["mode"], "token");
  EXPECT_TRUE(std::regex_match(doc["gateway"]["auth"]["token"].get<std::string>(), std::regex("[0-9a-f]{48}")));
  EXPECT_EQ(doc["gateway"]["controlUi"]["allowInsecureAuth"], true);
  // Searching the raw text finds leftovers under keys that are not checked above. The second
  // search looks for the first eight characters of the placeholder token.
  EXPECT_EQ(text.find("{user}"), std::string::npos);
  EXPECT_EQ(text.find("c0ffee17"), std::string::npos);
}

}  // namespace
}  // namespace tolva
