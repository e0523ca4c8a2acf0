// The installer's transfers against a storage that stalls or sends without end: each ends
// with its own failure text after the stall window or at its bound, instead of holding the
// install or filling memory.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/async.hpp"
#include "http_fixture.hpp"
#include "install/download.hpp"
#include "install/md5_marker.hpp"
#include "install/versions.hpp"
#include "install_test_util.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RecordingSink;
using test::ScopedEnv;

constexpr const char* kStalled = "Timeout was reached: Operation too slow";

// A short stall window, so that a stalled case ends in about a second.
class TransferLimits : public ::testing::Test {
 protected:
  TransferLimits() { env_.set("TOLVA_HTTP_STALL_SECONDS", "1"); }
  ScopedEnv env_;
  TempHome home_;
};

TEST_F(TransferLimits, VersionFileReadsAreBounded) {
  struct Case {
    Json route;
    std::string error_start;
  } cases[] = {
      {{{"delayMs", 2147483647}}, std::string("获取版本信息失败: ") + kStalled},
      {{{"body", "2026.3.24"}, {"bodyDelayMs", 2147483647}}, std::string("读取版本信息失败: ") + kStalled},
      // A version text that never ends.
      {{{"endless", true}, {"chunkDelayMs", 5}}, "读取版本信息失败: the reply is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    Json route = c.route;
    route["path"] = "/openclaw/latest.txt";
    HttpFixture fx(Json::array({route}));
    ScopedEnv env("TOLVA_DOWNLOAD_URL", fx.origin());
    auto r = block_on(fetch_latest_version());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
  }
}

TEST_F(TransferLimits, ReleaseSourcesThatStallOrNeverEndAreGivenUp) {
  const Json endless_release = {{"path", "/repos/morwent/openclaw/releases/latest"},
                                {"endless", true},
                                {"chunkDelayMs", 2}};
  struct Case {
    Json routes;
    std::string oss, github;
  };
  const std::vector<Case> cases = {
      {Json::array({{{"path", "/openclaw/latest.txt"}, {"endless", true}, {"chunkDelayMs", 5}}, endless_release}),
       "OSS manifest read failed: the reply is larger than 65536 bytes",
       "GitHub API 响应解析失败: the reply is larger than 8388608 bytes"},
      // The version file answers; the package's HEAD and GitHub never do.
      {Json::array(
           {{{"path", "/openclaw/latest.txt"}, {"method", "GET"}, {"body", "2026.3.24"}},
            {{"path", "/openclaw/openclaw-2026.3.24-linux-x64.tar.gz"}, {"delayMs", 2147483647}},
            {{"path", "/repos/morwent/openclaw/releases/latest"}, {"body", "{}"}, {"bodyDelayMs", 2147483647}}}),
       std::string("OSS HEAD failed: ") + kStalled, std::string("GitHub API 响应解析失败: ") + kStalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routes.dump());
    HttpFixture fx(c.routes);
    ScopedEnv env;
    env.set("TOLVA_DOWNLOAD_URL", fx.origin());
    env.set("TOLVA_GITHUB_API_URL", fx.origin());
    // The resolution client's own time-outs (15 s, 5 s) are far longer than the stall.
    const HttpClient client{15s, 5s};
    RecordingSink sink;
    testing::internal::CaptureStderr();
    auto started = std::chrono::steady_clock::now();
    auto r = block_on(resolve_gateway_release(client, "linux-x64.tar.gz", sink));
    auto took = std::chrono::steady_clock::now() - started;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r);
    EXPECT_LT(took, 12s);
    EXPECT_NE(err.find("OSS fallback failed: " + c.oss), std::string::npos) << err;
    EXPECT_NE(err.find("GitHub fallback failed: " + c.github), std::string::npos) << err;
    EXPECT_EQ(sink.progress().size(), 2u);
  }
}

TEST_F(TransferLimits, DownloadsEndWhenTheyStallOrOutgrowTheirBound) {
  const std::string body(400000, 'p');
  HttpFixture fx(Json::array({
      {{"path", "/half"}, {"body", body}, {"stallAfterBytes", 100000}},
      {{"path", "/fingerprint"}, {"delayMs", 2147483647}},
      {{"path", "/huge"}, {"headers", {{"Content-Length", "2000000000"}}}, {"stallAfterBytes", 0}},
  }));
  // The download client of the pipeline: 600 s in all.
  const HttpClient client{600s, 8s};
  const fs::path dest = home_.path() / "pkg.tmp";

  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, fx.url("/half"), dest, sink));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(std::string("download stream error: ") + kStalled)) << r.error();
    // Progress stopped where the body did; the call did not wait for the 600 s.
    ASSERT_FALSE(sink.progress().empty());
    EXPECT_EQ(sink.progress().back(), test::progress_text("downloading", 22, "下载中… 0.1 / 0.4 MB"));
  }
  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, fx.url("/huge"), dest, sink));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "download stream error: the reply is larger than 1073741824 bytes");
    EXPECT_TRUE(sink.progress().empty());
  }
  // A fingerprint HEAD that never answers counts as no fingerprint, after the stall.
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/fingerprint"))));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace tolva
