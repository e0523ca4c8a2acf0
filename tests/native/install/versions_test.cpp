/*
 * Checks how gateway versions are parsed, compared, read from the installed tool and looked up
 * online. The tool is a shell script the tests write beneath a temporary home, and the servers are
 * a local HTTP fixture reached through environment variables, so scripts and routes decide each
 * answer. Asynchronous calls are run to their end with block_on, while two tests go through the
 * driver client to see the same command answered by the running program. Release lookup asks the
 * storage first and GitHub second, and its tests compare the result, the progress events and the
 * lines on standard error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/async.hpp"
#include "driver_client.hpp"
#include "http_fixture.hpp"
#include "install/versions.hpp"
#include "install_test_util.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

using test::RecordingSink;
using test::ScopedEnv;

TEST(VersionNumbers, ParseAndCompare) {
  using V = std::vector<std::uint32_t>;
  EXPECT_EQ(parse_version_numbers("2026.3.24"), (V{2026, 3, 24}));
  // The text is split at dots, so "24-beta" is no number and drops out, while the 1 after it
  // stays: the result is 2026, 3, 1.
  EXPECT_EQ(parse_version_numbers("2026.3.24-beta.1"), (V{2026, 3, 1}));
  // A leading plus is accepted and "x" is dropped. 4294967295 is the largest 32-bit value and is
  // kept; one more no longer fits and is left out.
  EXPECT_EQ(parse_version_numbers("+1.x.4294967295.4294967296"), (V{1, 4294967295u}));
  EXPECT_EQ(parse_version_numbers(""), V{});

  struct Case {
    const char* latest;
    const char* installed;
    bool newer;
  };
  // Parts are compared as numbers from the left: 10 is newer than 9, though it sorts before it as
  // text, and the year decides before the month. When one list is the start of the other, the
  // longer one is newer; equal lists are not.
  const Case cases[] = {
      {"2026.3.24.1", "2026.3.24", true},  {"2026.3.25", "2026.3.24", true}, {"2026.3.24", "2026.3.24", false},
      {"2026.3.24", "2026.3.24.1", false}, {"2026.10.1", "2026.9.30", true}, {"2025.12.1", "2026.1.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer_version(parse_version_numbers(c.latest), parse_version_numbers(c.installed)), c.newer)
        << c.latest << " vs " << c.installed;
}

// Only a part that is a whole decimal number of 32 bits counts; the caller drops the "v".
TEST(VersionNumbers, OtherPartsAreLeftOut) {
  using V = std::vector<std::uint32_t>;
  // clang-format off
  const std::pair<const char*, V> cases[] = {
      {"v2026.3.24", {3, 24}}, {"1..2", {1, 2}},     {"1.2 ", {1}},           {" 1", {}},
      {"-1.2", {2}},           {"++1.2", {2}},       {"1.+2", {1, 2}},        {"01.002", {1, 2}},
      {"1.2.3.4.5", {1, 2, 3, 4, 5}},                {"1.-2", {1}},           {"4294967296.1", {1}},
      {"99999999999999999999.1", {1}},               {"1e3.2", {2}},          {"0x10.3", {3}},
      {"\xd9\xa3.1", {1}},   {"1.2\n", {1}},
  };
  // clang-format on
  for (const auto& [text, numbers] : cases) EXPECT_EQ(parse_version_numbers(text), numbers) << text;
}

// The version becomes part of a package's address, as the release tests below show, so slashes,
// spaces, markup and query characters must be refused along with incomplete numbers.
TEST(VersionText, OnlyVersionsReachPathsAndAddresses) {
  for (const char* ok : {"2026.3.24", "v2026.3.24", "1", "2026.3.24-beta.1", "1.2.3+build.7"})
    EXPECT_TRUE(is_version_text(ok)) << ok;
  for (const char* bad : {"", "v", "1.", ".1", "../../etc", "1.2/3", "1.2.3-", "<html>", "-1", "1 2", "1.2\n",
                          "1.2.3-beta/x", "1.2.3?x=1"})
    EXPECT_FALSE(is_version_text(bad)) << bad;
  // 65 digits are well formed apart from their length, so this can only be refused for being too
  // long.
  EXPECT_FALSE(is_version_text(std::string(65, '1')));
}

TEST(GetOpenclawVersion, FirstDottedWordOfTheTool) {
  TempHome home;
  ScopedEnv env;
  // The first folder does not exist; the system folders stay because the scripts need commands
  // such as sleep.
  env.set("PATH", (home.path() / "nowhere").string() + ":/usr/bin:/bin");
  EXPECT_FALSE(block_on(get_openclaw_version()));  // no tool

  // PATH does not name this folder, so the tool must be found by its place beneath the home.
  const fs::path tool = home.path() / ".tolva/bin/openclaw";
  struct Case {
    const char* script;
    std::optional<std::string> want;
  };
  // The exit status counts as well as the text: the last script prints a proper version but exits
  // with 3, so there is none.
  const Case cases[] = {
      {"echo 'OpenClaw 2026.3.24 (abc)'", "2026.3.24"},
      {"echo v2026.3.24; echo 2026.3.24", "2026.3.24"},
      {"echo 'OpenClaw unknown'", std::nullopt},
      {"echo 2026.3.24; exit 3", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_bytes(tool, std::string("#!/bin/sh\n") + c.script + "\n");
    ::chmod(tool.c_str(), 0755);
    EXPECT_EQ(block_on(get_openclaw_version()), c.want) << c.script;
  }
  // The script would print a version after five seconds, but the limit is 300 ms. Returning within
  // three seconds shows that the call does not wait for the script to end, with room for a slow
  // machine.
  test::write_bytes(tool, "#!/bin/sh\nsleep 5\necho 2026.3.24\n");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(block_on(get_openclaw_version(std::chrono::milliseconds(300))));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// A tool that does not answer in time is not a missing one: the page's answer says it was
// not read in time, and null stays for a tool that is not there.
TEST(GetOpenclawVersion, ASlowToolIsNotAMissingOne) {
  TempHome home;
  ScopedEnv env;
  env.set("PATH", (home.path() / "nowhere").string() + ":/usr/bin:/bin");
  const auto limit = std::chrono::milliseconds(200);
  // A missing tool is a successful answer holding null, not an error.
  auto none = block_on(openclaw_version_answer(limit));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, Json(nullptr));

  const fs::path tool = home.path() / ".tolva/bin/openclaw";
  // exec puts sleep in the place of the shell, so the process started is itself the one that
  // hangs.
  test::write_bytes(tool, "#!/bin/sh\nexec sleep 1000\n");
  ::chmod(tool.c_str(), 0755);
  // The reader reports the time-out as a flag beside an empty version; the answer for the page
  // turns the same state into an error.
  const ToolVersion read = block_on(read_openclaw_version(limit));
  EXPECT_TRUE(read.timed_out);
  EXPECT_FALSE(read.version);
  auto late = block_on(openclaw_version_answer(limit));
  ASSERT_FALSE(late.ok());
  // The limit of 200 ms is told as one second, since the text counts in whole seconds and does not
  // say zero.
  EXPECT_EQ(late.error(), "OpenClaw 版本未能及时读出：命令行工具 1 秒内没有回答");
  EXPECT_EQ(openclaw_version_timeout_text(kOpenclawVersionTimeout),
            "OpenClaw 版本未能及时读出：命令行工具 60 秒内没有回答");

  test::write_bytes(tool, "#!/bin/sh\necho 'OpenClaw 2026.3.24 (abc)'\n");
  // The full limit is used here, so a loaded machine does not turn a working tool into a late one.
  auto read_now = block_on(openclaw_version_answer(kOpenclawVersionTimeout));
  ASSERT_TRUE(read_now.ok());
  EXPECT_EQ(*read_now, Json("2026.3.24"));
}

// Through the real dispatcher: the page's other calls are answered while the tool is being
// asked, and the late answer is the time-out text, not null.
TEST(GetOpenclawVersion, ASlowToolHoldsUpNothingAndIsReportedLate) {
  TempHome home;
  ScopedEnv env;
  env.set("PATH", (home.path() / "nowhere").string() + ":/usr/bin:/bin");
  const fs::path tool = home.path() / ".tolva/bin/openclaw";
  test::write_bytes(tool, "#!/bin/sh\nexec sleep 1000\n");
  ::chmod(tool.c_str(), 0755);
  test::DriverClient d;
  // Sent without waiting for the reply, so the two calls below are made while the tool still
  // sleeps.
  const int asked = d.send_async(Json{{"cmd", "get_openclaw_version"}, {"window", "mgnt"}});
  EXPECT_EQ(d.call("plugin:app|version", Json::object(), "mgnt")["ok"], true);
  EXPECT_EQ(d.call("get_gateway_boot_state", Json::object(), "mgnt")["ok"], true);
  // The reply is due only once the tool's own limit has run out; the extra 60 seconds allow for a
  // slow machine.
  const auto reply = d.wait_reply(asked, kOpenclawVersionTimeout + std::chrono::seconds(60));
  EXPECT_EQ(reply["ok"], false) << reply.dump();
  EXPECT_EQ(reply["error"], openclaw_version_timeout_text(kOpenclawVersionTimeout));
  EXPECT_EQ(d.finish(), 0);
}

// A parent may leave SIGCHLD ignored, which has the kernel take every child's exit status
// away: the program puts the setting back at its start, so the tool's answer is still read.
TEST(GetOpenclawVersion, ReadThoughTheParentLeftChildExitsIgnored) {
  TempHome home;
  ScopedEnv env;
  env.set("PATH", (home.path() / "nowhere").string() + ":/usr/bin:/bin");
  const fs::path tool = home.path() / ".tolva/bin/openclaw";
  test::write_bytes(tool, "#!/bin/sh\necho 'OpenClaw 2026.3.24 (abc)'\n");
  ::chmod(tool.c_str(), 0755);
  // An ignored signal stays ignored across exec, so env hands the setting on to the program it
  // starts. Waiting for a child would then yield no exit status, and a version counts only when
  // the tool exits with success.
  test::DriverClient d({"--no-setup"}, {}, {"/usr/bin/env", "--ignore-signal=CHLD"});
  const auto reply = d.call("get_openclaw_version", Json::object(), "mgnt");
  EXPECT_EQ(reply["value"], "2026.3.24") << reply.dump();
  EXPECT_EQ(d.finish(), 0);
}

TEST(FetchLatestVersion, BodyTrimmedAndChecked) {
  // The text is the version when ok is set and the error message otherwise.
  struct Case {
    Json route;
    bool ok;
    std::string text;
  };
  // Blanks around the text and a leading "v" are removed before the check. An error status is
  // reported without its body, and a body of blanks is told apart from one that is not a version.
  const std::vector<Case> cases = {
      {{{"body", " v2026.3.25\n"}}, true, "2026.3.25"},
      {{{"body", "2026.3.24"}}, true, "2026.3.24"},
      {{{"status", 404}, {"body", "<html>not found</html>"}}, false, "获取版本信息失败: HTTP 404 Not Found"},
      {{{"body", "  \n"}}, false, "版本信息为空"},
      {{{"body", "<html>oops</html>"}}, false, "版本信息无效"},
  };
  for (const auto& c : cases) {
    // Copied because the table is const and the path still has to be added.
    Json route = c.route;
    route["path"] = "/openclaw/latest.txt";
    HttpFixture fx(Json::array({route}));
    ScopedEnv env;
    // The base ends in a slash here, yet the request must still match /openclaw/latest.txt, so
    // joining the two may not double it.
    env.set("TOLVA_DOWNLOAD_URL", fx.origin() + "/");
    auto r = block_on(check_latest_version_command());
    // Stops the test on a mismatch, because the next line picks value or error by r.ok().
    ASSERT_EQ(r.ok(), c.ok) << c.route.dump();
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text);
  }
  ScopedEnv env;
  // Nothing is expected to listen on port 1, so the connection itself fails. What follows the
  // prefix depends on the system, so the prefix alone is compared.
  env.set("TOLVA_DOWNLOAD_URL", "http://127.0.0.1:1");
  auto r = block_on(fetch_latest_version());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("获取版本信息失败: ")) << r.error();
}

class ResolveReleaseTest : public ::testing::Test {
 protected:
  // Serves both sources from one fixture, where the paths tell storage and GitHub apart. The
  // fixture, the sink and the captured standard error are kept as members, so a test can look at
  // the requests and messages after the call; a second call replaces them. The capture spans just
  // the lookup and has to be closed before the text can be read.
  std::optional<GatewayRelease> resolve(const Json& routes) {
    fx_ = std::make_unique<HttpFixture>(routes);
    env_.set("TOLVA_DOWNLOAD_URL", fx_->origin());
    env_.set("TOLVA_GITHUB_API_URL", fx_->origin());
    const HttpClient client{std::chrono::seconds(5), std::chrono::seconds(2)};
    sink_ = std::make_unique<RecordingSink>();
    testing::internal::CaptureStderr();
    auto r = block_on(resolve_gateway_release(client, "linux-x64.tar.gz", *sink_));
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  static Json github(const Json& body, int status = 200) {
    // The release is dumped to a string because a route carries its body as text.
    return {{"path", "/repos/morwent/openclaw/releases/latest"}, {"status", status}, {"body", body.dump()}};
  }
  const std::string oss_event = test::progress_text("resolving", 2, "从 OSS 镜像获取版本信息…");
  const std::string gh_event = test::progress_text("resolving", 3, "从 GitHub 获取版本信息…");
  std::unique_ptr<HttpFixture> fx_;
  ScopedEnv env_;
  std::unique_ptr<RecordingSink> sink_;
  std::string stderr_;
};

TEST_F(ResolveReleaseTest, StorageFirstKeepingTheLeadingV) {
  auto r = resolve(Json::array({
      {{"path", "/openclaw/latest.txt"}, {"body", "v2026.3.25\n"}},
      {{"path", "/openclaw/openclaw-2026.3.25-linux-x64.tar.gz"}, {"body", "pkg"}},
  }));
  ASSERT_TRUE(r);
  // The release keeps the "v" it was published with, while the file name in the address drops it.
  EXPECT_EQ(r->version, "v2026.3.25");
  EXPECT_EQ(r->url, fx_->url("/openclaw/openclaw-2026.3.25-linux-x64.tar.gz"));
  // One event means the lookup ended at the storage and did not go on to GitHub.
  EXPECT_EQ(sink_->progress(), std::vector<std::string>{oss_event});
  auto reqs = fx_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The package is checked with HEAD, which shows that it exists without downloading it.
  EXPECT_EQ(reqs[1]["method"], "HEAD");
}

TEST_F(ResolveReleaseTest, GithubWhenTheStorageFails) {
  // Assets are matched by the end of their name. The second and third both fit linux-x64.tar.gz,
  // and the first of the two must win.
  const Json release = {
      {"tag_name", "v2026.4.1"},
      {"assets",
       Json::array({{{"name", "openclaw-2026.4.1-darwin-x64.tar.gz"}, {"browser_download_url", "http://x/darwin"}},
                    {{"name", "openclaw-2026.4.1-linux-x64.tar.gz"}, {"browser_download_url", "http://x/linux"}},
                    {{"name", "again-linux-x64.tar.gz"}, {"browser_download_url", "http://x/second"}}})}};
  // A version file answered with an error page: the storage is given up, GitHub answers.
  auto r = resolve(Json::array(
      {{{"path", "/openclaw/latest.txt"}, {"status", 500}, {"body", "<html>err</html>"}}, github(release)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, "v2026.4.1");
  EXPECT_EQ(r->url, "http://x/linux");
  EXPECT_EQ(sink_->progress(), (std::vector<std::string>{oss_event, gh_event}));
  EXPECT_NE(stderr_.find("OSS fallback failed: "), std::string::npos) << stderr_;
  auto reqs = fx_->requests();
  // The last request is the one to GitHub, whose API refuses requests without a user agent.
  EXPECT_EQ(reqs.back()["headers"]["user-agent"], "tolva-app");
}

TEST_F(ResolveReleaseTest, EachFailureIsWordedOnStandardError) {
  const Json good_release = {{"tag_name", "2026.4.1"}, {"assets", Json::array()}};
  struct Case {
    Json routes;
    std::string oss, github;
  };
  // Each case fails at both sources for its own reason. Statuses 403 and 429 are both worded as
  // the rate limit, other failures by their status. Where no storage route is given, the fixture
  // answers 404. An empty asset list and a missing one give different messages. The last release
  // has a fitting asset, so it is its tag alone that rules it out.
  const std::vector<Case> cases = {
      {Json::array({{{"path", "/openclaw/latest.txt"}, {"body", "2026.3.24"}}, github(Json::object(), 429)}),
       "OSS file not found: {{ORIGIN}}/openclaw/openclaw-2026.3.24-linux-x64.tar.gz", "GitHub API 请求频率超限"},
      {Json::array({{{"path", "/openclaw/latest.txt"}, {"body", " "}}, github(Json::object(), 403)}),
       "OSS manifest is empty", "GitHub API 请求频率超限"},
      {Json::array({{{"path", "/openclaw/latest.txt"}, {"body", "../../x"}}, github(Json::object(), 502)}),
       "OSS manifest is not a version: ../../x", "GitHub API HTTP 502 Bad Gateway"},
      {Json::array({github(good_release)}), "OSS manifest HTTP 404 Not Found", "no asset for suffix: linux-x64.tar.gz"},
      {Json::array({github({{"tag_name", "1.0"}})}), "OSS manifest HTTP 404 Not Found",
       "GitHub API 响应解析失败: missing field `assets`"},
      {Json::array(
           {github({{"tag_name", "../evil"},
                    {"assets", Json::array({{{"name", "a-linux-x64.tar.gz"}, {"browser_download_url", "u"}}})}})}),
       "OSS manifest HTTP 404 Not Found", "GitHub release tag is not a version: ../evil"},
  };
  for (const auto& c : cases) {
    auto r = resolve(c.routes);
    EXPECT_FALSE(r) << c.routes.dump();
    std::string oss = c.oss;
    // The port is known only once the fixture runs, so the table holds a placeholder of ten
    // characters that is replaced here.
    if (auto at = oss.find("{{ORIGIN}}"); at != std::string::npos) oss.replace(at, 10, fx_->origin());
    // The line break is part of the search, so the message must end there with nothing added.
    EXPECT_NE(stderr_.find("OSS fallback failed: " + oss + "\n"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("GitHub fallback failed: " + c.github + "\n"), std::string::npos) << stderr_;
  }
}

}  // namespace
}  // namespace tolva
