// Fetching the archives: their platform names, the fingerprint markers, the streamed
// download with its progress, and the private folder it lands in.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "core/async.hpp"
#include "http_fixture.hpp"
#include "install/download.hpp"
#include "core/held_temp_dir.hpp"
#include "install/install_temp_dir.hpp"
#include "install/md5_marker.hpp"
#include "install/platform_names.hpp"
#include "install_test_util.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::RecordingSink;
using test::write_bytes;

TEST(DownloadProgress, PercentAndMessage) {
  struct Case {
    std::uint64_t done, total;
    int percent;
    const char* message;
  };
  // The percentages fit 5 + 70 * done / total with the fraction cut off, so a download covers 5 to
  // 75 of the whole install. For 1 of 3 bytes that is 5 + 23.3, hence 28. One byte short of the
  // end gives 74, while the message rounds to one decimal and already reads 150.0. An MB here is
  // 1048576 bytes.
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

TEST(PlatformNames, ThisBuild) {
  auto suffix = package_asset_suffix();
  ASSERT_TRUE(suffix.ok());
  auto plat = node_runtime_platform();
  // The two functions have to agree on the platform name and the extension. The check below limits
  // the platform to two Linux names, so a build for another system fails here.
  EXPECT_EQ(*suffix, plat.platform + "." + plat.extension);
  EXPECT_TRUE(plat.platform == "linux-x64" || plat.platform == "linux-arm64");
}

TEST(Md5Marker, ReadTrimsAndRejectsBlank) {
  TempHome home;
  const fs::path m = home.path() / "marker";
  EXPECT_FALSE(read_md5_file(m));  // missing
  // Surrounding whitespace is trimmed, and a marker with nothing left counts as absent, just like
  // a missing file. The bytes ff fe are not valid UTF-8 and are refused as well.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"abc==", "abc=="}, {"abc==\n", "abc=="},       {"  \n\t", std::nullopt},
      {"", std::nullopt}, {"\xff\xfe", std::nullopt},
  };
  for (const auto& [bytes, want] : cases) {
    write_bytes(m, bytes);
    EXPECT_EQ(read_md5_file(m), want) << bytes;
  }
  write_md5_file(m, "XrY7u+Ae7tCTyyK7j1rNww==");
  // The value is written exactly as given, with no newline added.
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
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/high"))));
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/none"))));
  // The header is present on this route, but a 404 makes it worthless. A refused connection, next,
  // also gives an empty result and not an error.
  EXPECT_FALSE(block_on(head_content_md5(client, fx.url("/gone"))));
  EXPECT_FALSE(block_on(head_content_md5(client, "http://127.0.0.1:1/x")));
  EXPECT_EQ(fx.requests()[0]["method"], "HEAD");
}

TEST(DownloadToFile, ProgressPerPieceOnlyWithALength) {
  TempHome home;
  const std::string body(300000, 'x');
  write_bytes(home.path() / "body.bin", body);
  Json routes = Json::array();
  // The chunked route serves the same file as /sized but announces no length, which is what the
  // progress checks below turn on.
  routes.push_back({{"path", "/sized"}, {"bodyFile", (home.path() / "body.bin").string()}});
  routes.push_back({{"path", "/chunked"},
                    {"bodyFile", (home.path() / "body.bin").string()},
                    {"chunked", true},
                    {"chunkSize", 50000}});
  routes.push_back({{"path", "/missing"}, {"status", 404}, {"body", "nope"}});
  // The header promises 1000000 bytes, but 5000 are sent before the connection drops, so the
  // failure comes in the middle of the body.
  routes.push_back({{"path", "/cut"},
                    {"headers", {{"Content-Length", "1000000"}}},
                    {"body", std::string(5000, 'y')},
                    {"drop", true}});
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
    // Percentages may repeat between pieces but must not fall.
    int last = 0;
    for (const auto& e : events) {
      EXPECT_EQ(e["stage"], "downloading");
      EXPECT_GE(e["percent"].get<int>(), last);
      last = e["percent"].get<int>();
    }
    // 300000 / 1048576 is about 0.29, shown as 0.3. The last event reaches 75, the top of the
    // download's share.
    EXPECT_EQ(sink.progress().back(), test::progress_text("downloading", 75, "下载中… 0.3 / 0.3 MB"));
  }
  {
    RecordingSink sink;
    auto r = block_on(download_to_file(client, fx.url("/chunked"), dest, sink));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_bytes(dest), body);
    // Without a total there is no percentage to work out, so nothing is reported, though the file
    // still arrives whole.
    EXPECT_TRUE(sink.progress().empty());
  }
  {
    RecordingSink sink;
    // This replaces the body left by the earlier blocks. That it survives shows the status is
    // checked before the target is opened for writing.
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
    // The server would answer this request well; the failure comes from the missing parent folder,
    // which is not created on demand.
    auto r = block_on(download_to_file(client, fx.url("/sized"), home.path() / "no/dir/out", sink));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("cannot create tmp file: ")) << r.error();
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
  write_bytes(stale / kHeldTempDirMark, "made by Tolva\n");  // as every one made here carries
  // This name shares the prefix of the install folders, but the folder carries no mark, so it has
  // to survive.
  write_bytes(base / "tolva-install-notes/todo", "the user's own");
  fs::create_directories(home.path() / "elsewhere");
  write_bytes(home.path() / "elsewhere/keep", "kept");
  // The link matches the prefix too. Neither the link nor the folder behind it may be removed.
  fs::create_directory_symlink(home.path() / "elsewhere", base / "tolva-install-LINKED");
  fs::create_directories(base / "other-folder");
  const fs::path foreign = base / "tolva-install-OTHER";
  fs::create_directories(foreign);
  // Giving a folder to another user normally needs root. The result is kept so that the check on
  // this folder is made only when the owner really changed.
  const bool chowned = ::chown(foreign.c_str(), 65534, 65534) == 0;

  // Held by pointer so that it can be destroyed before the end of the test. Making it is also what
  // sweeps the stale folder away, together with its nested content.
  auto held = std::make_unique<InstallTempDir>(base);
  ASSERT_FALSE(held->path().empty()) << held->error();
  EXPECT_FALSE(fs::exists(stale));
  {
    InstallTempDir next(base);
    ASSERT_FALSE(next.path().empty()) << next.error();
    EXPECT_TRUE(next.path().filename().string().starts_with("tolva-install-"));
    // Both objects live in one process, so the hold on a folder has to count against other objects
    // of the same process too.
    EXPECT_TRUE(fs::is_directory(held->path()));  // still in use
    EXPECT_TRUE(fs::is_symlink(base / "tolva-install-LINKED"));
    EXPECT_EQ(read_bytes(home.path() / "elsewhere/keep"), "kept");
    EXPECT_TRUE(fs::exists(base / "other-folder"));
    EXPECT_EQ(read_bytes(base / "tolva-install-notes/todo"), "the user's own");
    if (chowned) {
      EXPECT_TRUE(fs::exists(foreign));
    }
  }
  // The path is copied first because the object that owns it is gone after reset(). Its destructor
  // has to remove the folder.
  const fs::path held_path = held->path();
  held.reset();
  EXPECT_FALSE(fs::exists(held_path));
}

}  // namespace
}  // namespace tolva
