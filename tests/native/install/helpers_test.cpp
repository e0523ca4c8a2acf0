/*
 * Runs the install helpers against real files and a scripted HTTP server, and compares the exact
 * bytes, modes, messages and error texts they leave. Most tests follow one path: a TempHome gives
 * a private home, the test plants files in it, calls a helper and reads the result back from disk.
 * The profile and config helpers are not told where the home is, so it has to be set up before
 * they are called. For the network helpers, an HttpFixture answers from a table of routes,
 * block_on waits for the asynchronous call, and a RecordingSink collects the progress events.
 * Several tests call a helper more than once, because the state left by one call is what the next
 * must respect.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>

#include "core/async.hpp"
#include "core/json.hpp"
#include "http_fixture.hpp"
#include "install/install_helpers.hpp"
#include "install_test_util.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::RecordingSink;
using test::write_bytes;

// Uses lstat so that a symlink is judged by itself and not by its target. The file type is masked
// off, which lets callers compare with plain values such as 0700. Failure gives 0, so a missing
// path cannot pass for one of the expected modes.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(DownloadProgress, PercentAndMessage) {
  struct Case {
    std::uint64_t done, total;
    int percent;
    const char* message;
  };
  // Each percentage is 5 + 70 * done / total, cut to an integer. For 1572864 of 10485760 bytes the
  // share is 0.15, so 5 + 10.5 gives 15, and the message shows 1.5 of 10.0 MB at 1048576 bytes
  // each. The row that is one byte short pins the difference between the two: the percentage is
  // cut to 74, the text is rounded up to 150.0.
  const Case cases[] = {
      {0, 100, 5, "下载中… 0.0 / 0.0 MB"},
      {1, 3, 28, "下载中… 0.0 / 0.0 MB"},
      {78643200, 157286400, 40, "下载中… 75.0 / 150.0 MB"},
      {157286399, 157286400, 74, "下载中… 150.0 / 150.0 MB"},
      {157286400, 157286400, 75, "下载中… 150.0 / 150.0 MB"},
      {1572864, 10485760, 15, "下载中… 1.5 / 10.0 MB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(download_message(c.done, c.total), c.message) << c.done << "/" << c.total;
  }
}

TEST(IsoTimestamp, CalendarTable) {
  // The rows sit on the edges of the calendar: a time before the epoch, the last millisecond of
  // 1999, a leap day, and the end of February in 2100. 86400000 is the number of milliseconds in a
  // day, so the last two rows are one day apart.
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
  // The clock cannot be compared with a fixed text, so just the shape is checked, with a year from
  // 2000 to 2099.
  EXPECT_TRUE(std::regex_match(iso_timestamp_now(), std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
}

TEST(RandomGatewayToken, FreshHexEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto t = random_gateway_token();
    // The pattern must match the whole text, so a token that is too long fails as well as one that
    // is too short. 48 hex digits carry 24 bytes.
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{48}"))) << t;
    seen.insert(t);
  }
  // A set keeps equal values once, so a repeated token would leave fewer than 8.
  EXPECT_EQ(seen.size(), 8u);
}

TEST(PlatformNames, ThisBuild) {
  auto suffix = package_asset_suffix();
  ASSERT_TRUE(suffix.ok());
  auto plat = node_runtime_platform();
  // The suffix is put together from the same platform and extension that the runtime uses; if one
  // function changes its naming alone, this fails.
  EXPECT_EQ(*suffix, plat.platform + "." + plat.extension);
  EXPECT_TRUE(plat.platform == "linux-x64" || plat.platform == "linux-arm64");
}

TEST(Md5Marker, ReadTrimsAndRejectsBlank) {
  TempHome home;
  const fs::path m = home.path() / "marker";
  EXPECT_FALSE(read_md5_file(m));  // missing
  // A trailing newline does not become part of the value. Blank, empty and non-UTF-8 content all
  // read as no marker, the same answer as for a file that does not exist.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"abc==", "abc=="}, {"abc==\n", "abc=="}, {"  \n\t", std::nullopt}, {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& [bytes, want] : cases) {
    write_bytes(m, bytes);
    EXPECT_EQ(read_md5_file(m), want) << bytes;
  }
  write_md5_file(m, "XrY7u+Ae7tCTyyK7j1rNww==");
  EXPECT_EQ(read_bytes(m), "XrY7u+Ae7tCTyyK7j1rNww==");
  write_md5_file(home.path() / "no/such/dir/marker", "x");  // ignored
}

TEST(HeadContentMd5, OnlyVisibleAsciiFromA2xx) {
  HttpFixture fx(R"([
    {"path": "/ok", "headers": {"Content-MD5": "XrY7u+Ae7tCTyyK7j1rNww=="}, "body": "hello"},
    {"path": "/tab", "headers": {"Content-MD5": "a\tb"}},
    {"path": "/high", "headers": {"Content-MD5": "abc\u00e9"}},
    {"path": "/none"},
    {"path": "/gone", "status": 404, "headers": {"Content-MD5": "abc"}}
  ])");
  const HttpClient client{std::chrono::seconds(5), std::chrono::seconds(2)};
  EXPECT_EQ(block_on(head_content_md5(client, fx.url("/ok"))), std::optional<std::string>("XrY7u+Ae7tCTyyK7j1rNww=="));
  EXPECT_EQ(block_on(head_content_md5(client, fx.url("/tab"))), std::optional<std::string>("a\tb"));
  // An unusable value, a missing header, an error status and a refused connection all end in the
  // same empty result, so a caller cannot tell them apart.
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/high"))));
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/none"))));
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/gone"))));
  EXPECT_FALSE(block_on(head_content_md5(client, "http://127.0.0.1:1/x")));
  // The fixture records what it was asked. HEAD brings the headers without the body.
  EXPECT_EQ(fx.requests()[0]["method"], "HEAD");
}

TEST(DownloadToFile, ProgressPerPieceOnlyWithALength) {
  TempHome home;
  const std::string body(300000, 'x');
  write_bytes(home.path() / "body.bin", body);
  Json routes = Json::array();
  // /sized and /chunked serve the same 300000 bytes and differ in whether the length is known
  // beforehand. /cut announces 1000000 bytes, sends 5000 and drops the connection.
  routes.push_back({{"path", "/sized"}, {"bodyFile", (home.path() / "body.bin").string()}});
  routes.push_back({{"path", "/chunked"}, {"bodyFile", (home.path() / "body.bin").string()}, {"chunked", true}, {"chunkSize", 50000}});
  routes.push_back({{"path", "/missing"}, {"status", 404}, {"body", "nope"}});
  routes.push_back({{"path", "/cut"}, {"headers", {{"Content-Length", "1000000"}}}, {"body", std::string(5000, 'y')}, {"drop", true}});
  HttpFixture fx(routes);
  const HttpClient client{std::chrono::seconds(20), std::chrono::seconds(2)};
  const fs::path dest = home.path() / "out.bin";

  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, fx.url("/sized"), dest, sink));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_bytes(dest), body);
    auto events = sink.progress_json();
    ASSERT_FALSE(events.empty());
    // Starts at 0, below the lowest download percentage of 5, so the first event passes and each
    // later one is held against the one before.
    int last = 0;
    for (const auto& e : events) {
      EXPECT_EQ(e["stage"], "downloading");
      EXPECT_GE(e["percent"].get<int>(), last);
      last = e["percent"].get<int>();
    }
    // The last event must show the full size: 300000 bytes are about 0.29 MB, written as 0.3 on
    // both sides, at 75 percent.
    EXPECT_EQ(sink.progress().back(), test::progress_text("downloading", 75, "下载中… 0.3 / 0.3 MB"));
  }
  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, fx.url("/chunked"), dest, sink));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_bytes(dest), body);
    // A percentage needs a total, and a chunked answer has none, so silence is the expected
    // behaviour here and not a lost event.
    EXPECT_TRUE(sink.progress().empty());
  }
  {
    RecordingSink sink;
    // Known content is put in place so that a target emptied or overwritten by the error page
    // would show.
    write_bytes(dest, "before");
    auto r = block_on(download_to_file(client, fx.url("/missing"), dest, sink));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "HTTP 404 Not Found from " + fx.url("/missing"));
    EXPECT_EQ(read_bytes(dest), "before");  // not touched
  }
  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, fx.url("/cut"), dest, sink));
    ASSERT_FALSE(r.ok());
    // The prefix tells the stages apart: this one means that the answer had begun and then broke
    // off, while the next block fails before there is an answer.
    EXPECT_TRUE(r.error().starts_with("download stream error: ")) << r.error();
  }
  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, "http://127.0.0.1:1/x", dest, sink));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("download request failed: ")) << r.error();
  }
  {
    RecordingSink sink;
    // The address is good, so the error can come only from opening the file. Missing parent
    // folders are not made.
    auto r = block_on(download_to_file(client, fx.url("/sized"), home.path() / "no/dir/out", sink));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("cannot create tmp file: ")) << r.error();
  }
}

TEST(EnsurePathInProfile, PicksTheProfileAndAddsTheLineOnce) {
  // Each row names the profiles that exist, the one that must be chosen and whether it gains the
  // line. The rows fix part of the order of choice: .zshrc goes before .bash_profile, and .bashrc
  // before .profile even when it is empty. With no profile at all, .profile is created. A mention
  // of the bin folder, even in a comment, counts as present, but a mention of .tolva alone does
  // not.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // existing profiles
    std::string changed;                                       // the one that gains the line
    bool gains;
  };
  // The home differs from case to case, so the table cannot hold the real path. This marker stands
  // for it until the loop below puts it in.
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
    // The pair is taken by value because the text is changed below, while the table is const.
    for (auto [name, text] : c.files) {
      // Replaces one marker per round until find returns npos. The loop ends because the path put
      // in does not contain the marker itself.
      for (std::size_t at; (at = text.find(bin_marker)) != std::string::npos;) text.replace(at, bin_marker.size(), bin);
      write_bytes(home.path() / name, text);
      before[name] = text;
    }
    auto r = ensure_path_in_profile(tolva);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    const std::string block = "\n# Added by Tolva\nexport PATH=\"" + bin + ":$PATH\"\n";
    // For a profile that did not exist, before[c.changed] adds an empty text, so the expected
    // content is the block alone. An existing profile keeps its text in front: "# z\n" is followed
    // by the block, whose leading newline leaves an empty line between them.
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
  // Within double quotes the shell still treats the double quote, $, the backquote and the
  // backslash as special, so each of them in the folder gets a backslash. The $ of $PATH must stay
  // bare, or the shell would not expand it and the old search path would be lost.
  EXPECT_EQ(profile_path_block("/home/a\"b$c`d\\e/.tolva/bin"),
            "\n# Added by Tolva\nexport PATH=\"/home/a\\\"b\\$c\\`d\\\\e/.tolva/bin:$PATH\"\n");
  TempHome home;
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // The folder is given, but the profile to change lies in the home, so without either variable
  // the call has to fail.
  auto r = ensure_path_in_profile("/x/.tolva");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cannot find HOME");
}

// For a home whose path the line must quote, a second start must find what the first wrote.
TEST(EnsurePathInProfile, AHomeThatNeedsQuotingGetsTheLineOnce) {
  // The profile holds the quoted form of the path. For a folder a"b the file contains a\"b, so a
  // search for the plain path would find nothing and add another block at each start.
  for (const std::string odd : {"a\"b", "a$b", "a\\b", "a`b", "mixed \" $HOME \\ `x`"}) {
    TempHome home;
    const fs::path dir = home.path() / odd;
    fs::create_directories(dir);
    // HOME has to point at the odd folder, since the profile is looked up there and not beside the
    // folder passed in.
    test::ScopedEnv env("HOME", dir.string());
    const fs::path tolva = dir / ".tolva";
    for (int start = 0; start < 3; ++start) ASSERT_TRUE(ensure_path_in_profile(tolva).ok()) << odd;
    // Comparing the whole file with a single block shows that the second and third start added
    // nothing.
    EXPECT_EQ(read_bytes(dir / ".profile"), profile_path_block((tolva / "bin").string())) << odd;
  }
}

// A download killed with the program leaves its folder behind; the next one removes it,
// but only a real folder of this user that no living install holds.
TEST(InstallTempDir, RemovesOnlyThisUsersStaleFolders) {
  TempHome home;
  const fs::path base = home.path() / "tmp";
  const fs::path stale = base / "tolva-install-AAAAAA";
  fs::create_directories(stale / "sub");
  write_bytes(stale / "openclaw-install-2026.3.24.tmp", "half a download");
  fs::create_directories(home.path() / "elsewhere");
  write_bytes(home.path() / "elsewhere/keep", "kept");
  // The name fits the pattern of install folders, but it is a link. Following it would destroy
  // elsewhere/keep, which is checked below.
  fs::create_directory_symlink(home.path() / "elsewhere", base / "tolva-install-LINKED");
  fs::create_directories(base / "other-folder");
  const fs::path foreign = base / "tolva-install-OTHER";
  fs::create_directories(foreign);
  // Changing the owner normally needs root. Without it the folder still belongs to this user, so
  // the later check is left out.
  const bool chowned = ::chown(foreign.c_str(), 65534, 65534) == 0;

  // A pointer lets the test end this object's life by hand while it goes on to look at the folder.
  auto held = std::make_unique<InstallTempDir>(base);
  ASSERT_FALSE(held->path().empty()) << held->error();
  EXPECT_FALSE(fs::exists(stale));
  {
    InstallTempDir next(base);
    ASSERT_FALSE(next.path().empty()) << next.error();
    EXPECT_TRUE(next.path().filename().string().starts_with("tolva-install-"));
    // The second object was made while the first was alive, in the same process, and its clearing
    // must leave the first one's folder alone.
    EXPECT_TRUE(fs::is_directory(held->path()));  // still in use
    EXPECT_TRUE(fs::is_symlink(base / "tolva-install-LINKED"));
    EXPECT_EQ(read_bytes(home.path() / "elsewhere/keep"), "kept");
    EXPECT_TRUE(fs::exists(base / "other-folder"));
    if (chowned) {
      EXPECT_TRUE(fs::exists(foreign));
    }
  }
  // Copied before reset(), since the object can no longer be asked for its path afterwards. The
  // folder must go with its owner.
  const fs::path held_path = held->path();
  held.reset();
  EXPECT_FALSE(fs::exists(held_path));
}

// Gives each test a home of its own. resources() and templ() are the source side, which is passed
// in; config_dir() is where the result must appear, though the function is never told so.
class DefaultConfigTest : public ::testing::Test {
 protected:
  fs::path resources() const { return home_.path() / "res"; }
  fs::path templ() const { return resources() / "openclaw-config-template"; }
  fs::path config_dir() const { return home_.path() / ".openclaw"; }
  TempHome home_;
};

TEST_F(DefaultConfigTest, CopiesFillsAndTightens) {
  // The template is itself valid JSON with literal values to be replaced. The times in "a" and "b"
  // differ and the token stands in two places, which lets the checks below tell a shared value
  // from separate ones.
  write_bytes(templ() / "openclaw.json",
              R"({"home":"{user}/w","v":"2026.3.24","a":"2026-03-30T06:40:18.533Z","b":"2026-03-30T04:25:59.885Z",)"
              R"("t":"c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28","t2":"c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28"})");
  write_bytes(templ() / "workspace/notes/AGENTS.md", "# agents\n");
  ::chmod((templ() / "workspace/notes/AGENTS.md").c_str(), 0664);
  ASSERT_TRUE(init_default_config(resources(), "v2026.4.1").ok());

  auto doc = Json::parse(read_bytes(config_dir() / "openclaw.json"));
  EXPECT_EQ(doc["home"], home_.path().string() + "/w");
  // "v2026.4.1" goes in and "2026.4.1" comes out, without the leading letter.
  EXPECT_EQ(doc["v"], "2026.4.1");
  EXPECT_EQ(doc["a"], doc["b"]);
  EXPECT_TRUE(std::regex_match(doc["a"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_TRUE(std::regex_match(doc["t"].get<std::string>(), std::regex("[0-9a-f]{48}")));
  // The placeholder also has the form of 48 hex digits, so the pattern above would accept it
  // unfilled; this line rules that out.
  EXPECT_NE(doc["t"], "c0ffee17d2e8a4b6f1039e7c5a2d8b4e6f0c3a7d9e1b5f28");
  EXPECT_EQ(doc["t"], doc["t2"]);  // one token for every occurrence
  EXPECT_EQ(read_bytes(config_dir() / "workspace/notes/AGENTS.md"), "# agents\n");
  for (const auto& p : {config_dir(), config_dir() / "workspace", config_dir() / "workspace/notes"})
    EXPECT_EQ(mode_of(p), 0700u) << p;
  // The template copy of AGENTS.md was set to 0664, so the tightening has to reach nested files
  // and not just openclaw.json.
  for (const auto& p : {config_dir() / "openclaw.json", config_dir() / "workspace/notes/AGENTS.md"})
    EXPECT_EQ(mode_of(p), 0600u) << p;
}

TEST_F(DefaultConfigTest, ExistingConfigIsNeverTouched) {
  // What counts is that the file exists, not what is in it: even an empty one must be left as it
  // is, with its mode.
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
  // Nothing has been written yet, so the template folder itself is missing, and the message names
  // the path that was tried.
  EXPECT_EQ(r.error(), "config template not found at " + templ().string());

  // This overload takes a resource folder that may have failed to resolve and passes the reason on
  // behind its own prefix.
  auto no_res = init_default_config(Result<fs::path>(fail("no shell")), "2026.3.24");
  EXPECT_EQ(no_res.error(), "cannot resolve resource dir: no shell");

  // A template without openclaw.json is copied, then the step fails.
  write_bytes(templ() / "other.json", "{}");
  ::chmod((templ() / "other.json").c_str(), 0644);
  r = init_default_config(resources(), "2026.3.24");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("read openclaw.json: ")) << r.error();
  // Copying comes before reading and tightening after it, so a failed read leaves the copied file
  // with the 0644 it had in the template.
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
  // One link leads to a folder and one to a file, as a walk can go wrong in two ways: by entering
  // the first or by calling chmod on the second.
  fs::create_symlink(outside, dir / "link-dir");
  fs::create_symlink(outside / "secret.txt", dir / "link-file");
  restrict_config_permissions(dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / "a.json"), 0600u);
  // The modes set outside, 0755 and 0644, differ from the 0700 and 0600 given inside, so a
  // followed link would show.
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_EQ(mode_of(outside / "secret.txt"), 0644u);
}

// The template shipped with the program, filled in, is what the gateway is started with.
TEST(ConfigTemplate, ShippedTemplateIsACompleteLocalConfiguration) {
  TempHome home;
  const fs::path resources = fs::path(TOLVA_SOURCE_DIR) / "resources";
  ASSERT_TRUE(init_default_config(resources, "2026.3.24").ok());
  // The text is kept as well as the parsed document, because the last two checks look for unfilled
  // placeholders anywhere in the file.
  auto text = read_bytes(home.path() / ".openclaw/openclaw.json");
  auto doc = Json::parse(text);
  EXPECT_EQ(doc["gateway"]["mode"], "local");
  EXPECT_EQ(doc["gateway"]["bind"], "loopback");
  EXPECT_EQ(doc["gateway"]["port"], 18789);
  EXPECT_EQ(doc["gateway"]["auth"]["mode"], "token");
  EXPECT_TRUE(std::regex_match(doc["gateway"]["auth"]["token"].get<std::string>(), std::regex("[0-9a-f]{48}")));
  EXPECT_EQ(doc["gateway"]["controlUi"]["allowInsecureAuth"], true);
  EXPECT_EQ(text.find("{user}"), std::string::npos);
  EXPECT_EQ(text.find("c0ffee17"), std::string::npos);
}

}  // namespace
}  // namespace tolva
