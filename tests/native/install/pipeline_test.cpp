/*
 * Runs the whole install pipeline in-process against a loopback HTTP fixture and checks what it
 * leaves on disk, which events it sends, what it logs and which downloads it asks for. A test
 * first describes the storage with serve(), which also points the download variables at it, then
 * calls install(), and then reads the sink and the captured stderr of that latest run. The
 * archives are real tar.gz files built per test, so unpacking, digests and file modes are
 * exercised for real. Failures come from altered routes, damaged archives, a file-size limit or an
 * injected free-space function. Other tests prepare the state that a killed install, a cut-off
 * swap or a running gateway leaves, and check how the next install deals with it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <thread>

#include "core/async.hpp"
#include "core/held_temp_dir.hpp"
#include "core/process.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway/process_control.hpp"
#include "gateway_layout.hpp"
#include "http_fixture.hpp"
#include "install/file_digest.hpp"
#include "install/install_pipeline.hpp"
#include "install/package_swap.hpp"
#include "install_test_util.hpp"
#include "swap_kill.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::progress_text;
using test::read_bytes;
using test::RecordingSink;
using test::ScopedEnv;
using test::write_bytes;

const std::string kPackagePath = "/openclaw/openclaw-2026.3.24-linux-x64.tar.gz";
// The storage and the official address serve the same archive in storage_routes(), so only the
// request counts tell which one an install used.
const std::string kStorageRuntime = "/node-runtime/node-24.0.2-linux-x64.tar.gz";
const std::string kOfficialRuntime = "/dist/v24.0.2/node-v24.0.2-linux-x64.tar.gz";
// Sent as the runtime's Content-MD5 and expected back unchanged in .node-md5.
const std::string kRuntimeMd5 = "cnVudGltZS1tYXJrZXI=";

// The mask drops the file type bits and keeps the permissions. A missing file gives 0, so a
// comparison with 0755 or 0600 fails instead of throwing.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A first install from an empty home, against a storage that holds the package and the
// runtime, on a machine whose Node.js is too old unless a test says otherwise.
class PipelineTest : public ::testing::Test {
 protected:
  // The archives come first because the digests are read from them. The runtime's SHA-256 must be
  // set through the environment, since the archive wraps this machine's Node.js and has no digest
  // known beforehand.
  void SetUp() override {
    files_ = test::make_private_dir("install-test-files");
    tmp_ = test::make_private_dir("install-test-tmp");
    test::write_tar_gz(files_ / "package.tar.gz", test::package_entries("2026.3.24"));
    test::write_tar_gz(files_ / "runtime.tar.gz", test::runtime_entries(test::real_node()));
    package_md5_ = digest_file(files_ / "package.tar.gz")->md5_base64;
    // Download folders land in a directory of this test's own, so no_download_folder() cannot be
    // misled by another process.
    env_.set("TMPDIR", tmp_.string());
    env_.set("TOLVA_NODE_RUNTIME_SHA256", digest_file(files_ / "runtime.tar.gz")->sha256_hex);
    set_node_min(99);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(files_, ec);
    fs::remove_all(tmp_, ec);
  }

  // Replaces the whole settings file, so call it before an install whose gateway record matters.
  // It also brings ~/.tolva into being, which FreeSpaceThresholds depends on.
  void set_node_min(int v) { write_bytes(tolva() / "tolva.json", "{\"nodeMinVersion\": " + std::to_string(v) + "}"); }

  // Keys in extra win over the two set here, since update() overwrites.
  Json route(const std::string& path, const std::string& file, Json extra = Json::object()) {
    Json r = {{"path", path}, {"bodyFile", (files_ / file).string()}};
    r.update(extra);
    return r;
  }
  // latest.txt, the package with its Content-MD5, and both runtime addresses.
  Json storage_routes() {
    // The order is fixed: tests replace entries by index, 0 for latest.txt, 1 for the package, 2
    // for the storage's runtime and 3 for the official one.
    return Json::array({
        {{"path", "/openclaw/latest.txt"}, {"body", "2026.3.24\n"}},
        route(kPackagePath, "package.tar.gz", {{"headers", {{"Content-MD5", package_md5_}}}}),
        route(kStorageRuntime, "runtime.tar.gz", {{"headers", {{"Content-MD5", kRuntimeMd5}}}}),
        route(kOfficialRuntime, "runtime.tar.gz"),
    });
  }
  // Replaces the fixture, so hits() then counts only requests made since this call. The new
  // fixture has its own origin, which is why the three variables are set again.
  void serve(const Json& routes) {
    fx_ = std::make_unique<HttpFixture>(routes);
    env_.set("TOLVA_DOWNLOAD_URL", fx_->origin());
    env_.set("TOLVA_GITHUB_API_URL", fx_->origin());
    env_.set("TOLVA_NODEJS_DIST_URL", fx_->origin());
  }
  InstallOptions options() {
    InstallOptions o;
    o.resource_dir = fs::path(TOLVA_SOURCE_DIR) / "resources";
    // A free port keeps the install's kill step away from a gateway that may be running on this
    // machine.
    o.port = static_cast<std::uint16_t>(test::free_port());
    o.kill_pause = std::chrono::milliseconds(100);
    // 100 << 30 is 100 GiB, far above what an install asks for, so the real disk of the machine
    // has no say.
    o.free_space = [](const fs::path&) -> Result<std::uint64_t> { return std::uint64_t(100) << 30; };
    return o;
  }
  // Blocks until the install ends. A fresh sink per call means sink_ and stderr_ describe only the
  // latest run; read them before the next call. A failed install comes back as an error result for
  // the test to check.
  Result<void> install(bool force = false, std::optional<InstallOptions> o = std::nullopt) {
    sink_ = std::make_unique<RecordingSink>();
    testing::internal::CaptureStderr();
    auto r = block_on(install_openclaw(*sink_, o ? std::move(*o) : options(), force));
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  // The events with each run of per-piece download progress folded into one "…" line,
  // after checking that it only rises, within 5–75.
  std::vector<std::string> folded() {
    std::vector<std::string> out;
    // -1 means no run of pieces is open; otherwise this is the run's latest percentage. Pieces at
    // 5, 40 and 75 followed by an extracting event give two lines: one "…" and the event.
    int last = -1;
    for (const auto& e : sink_->progress_json()) {
      const std::string msg = e["message"];
      if (e["stage"] == "downloading" && msg.starts_with("下载中… ")) {
        int p = e["percent"];
        EXPECT_GE(p, 5);
        EXPECT_LE(p, 75);
        if (last >= 0) {
          EXPECT_GE(p, last);
        }
        if (last < 0) out.push_back("…");
        last = p;
        continue;
      }
      if (last >= 0) {
        // An open run has pushed its "…" and nothing since, so the last piece's percentage is what
        // gets compared with 75. This holds for the runtime's download too, whose pieces also move
        // within 5–75.
        EXPECT_EQ(out.size() && out.back() == "…" ? last : 75, 75) << "a download ends at 75";
      }
      // Closes the run, so a second download may start low again and gets a "…" of its own.
      last = -1;
      // Built in the key order of progress_text(), because the tests compare the dumped text.
      OrderedJson o = OrderedJson::object();
      o["stage"] = e["stage"];
      o["percent"] = e["percent"];
      o["message"] = e["message"];
      out.push_back(o.dump());
    }
    return out;
  }
  int hits(const std::string& method, const std::string& path) {
    int n = 0;
    // The comparison adds 1 or 0. Method and path must both match, so a HEAD for the package does
    // not count as a download.
    for (const auto& r : fx_->requests()) n += (r["method"] == method && r["path"] == path);
    return n;
  }
  fs::path tolva() const { return home_.path() / ".tolva"; }
  bool no_download_folder() const {
    for (const auto& e : fs::directory_iterator(tmp_))
      if (e.path().filename().string().starts_with("tolva-install-")) return false;
    return true;
  }

  TempHome home_;
  ScopedEnv env_;
  fs::path files_, tmp_;
  std::string package_md5_;
  std::unique_ptr<HttpFixture> fx_;
  // Null until the first install(), replaced by each later one.
  std::unique_ptr<RecordingSink> sink_;
  std::string stderr_;
};

// The minimum of 99 makes the pipeline take the longest path: package, runtime, verification,
// default configuration. The exact event list also fixes the order of the steps.
TEST_F(PipelineTest, FirstInstallWithTheRuntime) {
  serve(storage_routes());
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error() << "\n" << stderr_;
  EXPECT_EQ(folded(), (std::vector<std::string>{
                          progress_text("resolving", 2, "从 OSS 镜像获取版本信息…"),
                          progress_text("downloading", 5, "正在下载 OpenClaw 2026.3.24（约 150MB + Node.js 运行时）…"),
                          "…",
                          progress_text("extracting", 75, "解压安装中…"),
                          progress_text("downloading", 80, "系统未检测到 Node.js >= 99，正在下载运行时（约 50MB）…"),
                          "…",
                          progress_text("extracting", 88, "安装 Node.js 运行时…"),
                          progress_text("verifying", 95, "验证安装…"),
                          progress_text("verifying", 98, "初始化默认配置…"),
                          progress_text("done", 100, "OpenClaw 安装完成 ✓  已安装内置 Node.js 运行时"),
                      }));
  // Node.js 20 was found and still does not count, because it is below the minimum of 99.
  EXPECT_NE(stderr_.find("install: has_node=false node_ver=Some(20)"), std::string::npos) << stderr_;

  EXPECT_EQ(read_bytes(tolva() / "node_modules/openclaw/package.json"),
            "{\"name\":\"openclaw\",\"version\":\"2026.3.24\"}\n");
  EXPECT_EQ(mode_of(tolva() / "bin/openclaw"), 0755u);
  EXPECT_EQ(mode_of(tolva() / "bin/node"), 0755u);
  // The fingerprints are kept as the storage's header text. A later install compares them with the
  // headers to skip a download, as UpgradeSkipsUnchangedArchives shows.
  EXPECT_EQ(read_bytes(tolva() / ".openclaw-md5"), package_md5_);
  EXPECT_EQ(read_bytes(tolva() / ".node-md5"), kRuntimeMd5);
  EXPECT_FALSE(fs::exists(tolva() / "README.md") && read_bytes(tolva() / "README.md") != "runtime\n");

  auto settings = Json::parse(read_bytes(tolva() / "tolva.json"));
  // The gateway record is merged into the settings, so the user's own key must survive.
  EXPECT_EQ(settings["nodeMinVersion"], 99);
  EXPECT_EQ(settings["gateway"]["version"], "2026.3.24");
  EXPECT_EQ(settings["gateway"]["openclawBin"], (tolva() / "bin/openclaw").string());
  EXPECT_TRUE(settings["gateway"]["initializedAt"].is_string());

  auto config = Json::parse(read_bytes(home_.path() / ".openclaw/openclaw.json"));
  EXPECT_EQ(config["gateway"]["auth"]["token"].get<std::string>().size(), 48u);
  EXPECT_EQ(config["meta"]["lastTouchedVersion"], "2026.3.24");
  // The configuration holds the gateway's token, so only the owner may read it.
  EXPECT_EQ(mode_of(home_.path() / ".openclaw/openclaw.json"), 0600u);
  EXPECT_NE(read_bytes(home_.path() / ".profile").find("export PATH=\"" + (tolva() / "bin").string() + ":$PATH\""),
            std::string::npos);
  EXPECT_TRUE(no_download_folder()) << "the downloads' folder is removed";
  EXPECT_EQ(hits("GET", kOfficialRuntime), 0);
}

TEST_F(PipelineTest, UpToDateEndsEarly) {
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  // Counted after the first install, so later differences belong to the early endings alone.
  const auto before = fx_->requests().size();

  // Installed and latest both 2026.3.24: one event, and only the version file is asked.
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(sink_->progress(),
            std::vector<std::string>{progress_text("done", 100, "OpenClaw 已是最新版本 (2026.3.24)")});
  EXPECT_EQ(fx_->requests().size(), before + 1);

  // A tool without a version word: no network at all.
  const std::string launcher = read_bytes(tolva() / "bin/openclaw");
  write_bytes(tolva() / "bin/openclaw", "#!/bin/sh\necho 'OpenClaw dev build'\n");
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(sink_->progress(), std::vector<std::string>{progress_text("done", 100, "OpenClaw 已安装")});
  EXPECT_EQ(fx_->requests().size(), before + 1);

  // The latest version cannot be had.
  write_bytes(tolva() / "bin/openclaw", launcher);
  // Nothing is expected to listen on port 1, so the connection is refused at once. An unreachable
  // storage must not turn a working install into an error.
  env_.set("TOLVA_DOWNLOAD_URL", "http://127.0.0.1:1");
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(sink_->progress(), std::vector<std::string>{progress_text("done", 100, "OpenClaw 已安装")});
}

TEST_F(PipelineTest, UpgradeSkipsUnchangedArchives) {
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  // Only the launcher's answer changes. The stored fingerprints still match the storage's headers,
  // so an upgrade is announced but neither archive is fetched again.
  write_bytes(tolva() / "bin/openclaw", "#!/bin/sh\necho 'OpenClaw 2026.3.20'\n");
  const int package_gets = hits("GET", kPackagePath);
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(folded(), (std::vector<std::string>{
                          progress_text("resolving", 1, "发现新版本 2026.3.24（当前 2026.3.20），准备升级…"),
                          progress_text("resolving", 2, "从 OSS 镜像获取版本信息…"),
                          progress_text("extracting", 75, "OpenClaw 已是最新，跳过下载"),
                          progress_text("verifying", 95, "验证安装…"),
                          progress_text("verifying", 98, "初始化默认配置…"),
                          progress_text("done", 100, "OpenClaw 安装完成 ✓  Node.js 运行时已是最新"),
                      }));
  EXPECT_EQ(hits("GET", kPackagePath), package_gets);
  EXPECT_NE(stderr_.find("install: OpenClaw MD5 unchanged, skip download"), std::string::npos);
  EXPECT_NE(stderr_.find("install: Node.js MD5 unchanged, skip download"), std::string::npos);
}

TEST_F(PipelineTest, BrokenInstallIsRepairedWithoutForce) {
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  // The launcher still reports the latest version and the stored fingerprint still matches. Damage
  // to the files has to outweigh both, or the install would end early or skip the download.
  write_bytes(tolva() / "node_modules/openclaw/dist/index.js", "");  // cut short
  const int package_gets = hits("GET", kPackagePath);
  ASSERT_TRUE(install().ok());
  EXPECT_EQ(hits("GET", kPackagePath), package_gets + 1);
  // The packaged entry point is 410 bytes: 9 for its comment line, 400 spaces and a newline.
  // Anything over 100 therefore shows that the emptied file was replaced.
  EXPECT_GT(fs::file_size(tolva() / "node_modules/openclaw/dist/index.js"), 100u);
}

TEST_F(PipelineTest, ForceWithASuitableSystemNodeDownloadsNoRuntime) {
  // With a minimum of 1 the system's Node.js 20 is enough, so no runtime may be fetched or
  // installed.
  set_node_min(1);
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  ASSERT_TRUE(install(true).ok());
  // One download per install: force sets aside both the equal version and the unchanged
  // fingerprint.
  EXPECT_EQ(hits("GET", kPackagePath), 2);
  EXPECT_EQ(hits("GET", kStorageRuntime), 0);
  EXPECT_FALSE(fs::exists(tolva() / "bin/node"));
  EXPECT_EQ(sink_->progress().back(),
            progress_text("done", 100, "OpenClaw 安装完成 ✓  检测到系统 Node.js v20，跳过运行时下载"));
  // Event 0 is the version lookup, so the package download is event 1. Its text leaves out the
  // runtime, unlike the one in FirstInstallWithTheRuntime.
  EXPECT_EQ(sink_->progress()[1], progress_text("downloading", 5, "正在下载 OpenClaw 2026.3.24（约 150MB）…"));
}

// An upgrade whose package breaks while it is unpacked (cut short; a wrong gzip checksum,
// which shows only at the stream's very end; a disk that fills) leaves the working install
// exactly as it was, and the status says so. A whole package then replaces it entirely.
TEST_F(PipelineTest, AFailedUnpackLeavesTheWorkingInstall) {
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  const std::string old_script = read_bytes(tolva() / "node_modules/openclaw/openclaw.mjs");
  // No package contains this file. It shows whether the old tree was left alone, and after the
  // good upgrade whether the tree was replaced rather than merged.
  write_bytes(tolva() / "node_modules/openclaw/only-in-the-old.js", "old");
  const std::string old_md5 = read_bytes(tolva() / ".openclaw-md5");

  auto entries = test::package_entries("2026.3.24", "console.log('new gateway');\n");
  // One MiB of pseudo-random bytes barely compresses, so it makes up nearly the whole archive. It
  // is the last entry, so a cut at two thirds falls inside it, after the new script and launcher
  // have been read. The fixed seed gives the same bytes on every run.
  std::string noise(1 << 20, '\0');
  std::uint32_t seed = 7;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  entries.push_back(test::file_entry("node_modules/openclaw/noise.bin", noise));
  test::write_tar_gz(files_ / "new.tar.gz", entries);
  const std::string whole = read_bytes(files_ / "new.tar.gz");
  write_bytes(files_ / "cut.tar.gz", whole.substr(0, whole.size() * 2 / 3));
  std::string bad_crc = whole;
  // A gzip trailer is 8 bytes long, so size - 8 is the first byte of the CRC. One flipped bit
  // leaves the data intact and fails only the final check, when every entry has already been read.
  bad_crc[bad_crc.size() - 8] ^= 0x01;  // the trailer: CRC-32, then the length
  write_bytes(files_ / "bad-crc.tar.gz", bad_crc);
  auto big = entries;
  // Eight MiB of zeros shrink to almost nothing: the archive still downloads under the 4 MiB limit
  // set below, while this file runs into it during the unpack.
  big.push_back(test::file_entry("node_modules/openclaw/zeros.bin", std::string(8 << 20, '\0')));
  test::write_tar_gz(files_ / "big.tar.gz", big);

  struct Case {
    const char* file;
    // Looked for anywhere in the error text, which must start with "extract failed: " in each
    // case.
    const char* error;
    bool disk_full;
  };
  const Case cases[] = {
      {"cut.tar.gz", "extract failed: ", false},
      {"bad-crc.tar.gz", "incorrect data check", false},
      // A file-size limit stands in for the full disk: the writes fail the same way.
      {"big.tar.gz", "File too large", true},
  };
  GatewayStatusOptions so;
  so.port = static_cast<std::uint16_t>(test::free_port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // No Content-MD5 is sent, so the damaged archives pass the download and it is the unpack that
    // has to notice.
    serve(Json::array({{{"path", "/openclaw/latest.txt"}, {"body", "2026.3.24"}},
                       route(kPackagePath, c.file),
                       route(kStorageRuntime, "runtime.tar.gz")}));
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    if (c.disk_full) {
      // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write
      // fails with EFBIG, which is the "File too large" the case expects.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit small = was;
      // Only the soft limit is lowered. The hard one stays, so the process may raise it again
      // without privileges.
      small.rlim_cur = 4 << 20;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    auto r = install(true);
    // Restored before the result is checked, because an ASSERT that returns early would leave the
    // later tests in this process under the limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("extract failed: ")) << r.error();
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    EXPECT_EQ(sink_->progress().back(), progress_text("error", 0, "解压失败: " + r.error()));

    EXPECT_EQ(read_bytes(tolva() / "node_modules/openclaw/openclaw.mjs"), old_script);
    EXPECT_EQ(read_bytes(tolva() / "node_modules/openclaw/only-in-the-old.js"), "old");
    EXPECT_EQ(read_bytes(tolva() / ".openclaw-md5"), old_md5);
    // The mark must not have gone back to "unpacking": the live install was never touched, so it
    // is still complete.
    EXPECT_EQ(read_bytes(tolva() / ".openclaw-install"), "complete\n");
    EXPECT_EQ(mode_of(tolva() / "bin/openclaw"), 0755u);
    ProcessOptions launcher;
    // Running the launcher shows that the old install works, beyond its files being in place.
    launcher.argv = {(tolva() / "bin/openclaw").string(), "--version"};
    auto ran = run_process_sync(std::move(launcher));
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(ran->out, "OpenClaw 2026.3.24 (test)\n");
    auto status = block_on(check_gateway_status(so));
    EXPECT_TRUE(status.installed);
    EXPECT_EQ(status.version, std::optional<std::string>("2026.3.24"));
    EXPECT_EQ(status.issue, std::nullopt);
    for (const auto& e : fs::directory_iterator(tolva()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".openclaw-unpack-")) << e.path();
    EXPECT_TRUE(no_download_folder());
  }

  // What an install killed during its unpack left beside the package goes with the next.
  write_bytes(tolva() / ".openclaw-unpack-KILLED/new/node_modules/openclaw/openclaw.mjs", "half");
  write_bytes(tolva() / ".openclaw-unpack-KILLED" / kHeldTempDirMark, "made by Tolva\n");
  auto routes = storage_routes();
  // Route 1 is replaced without its header. The old .openclaw-md5 must then disappear, since it
  // would describe a package that is no longer installed.
  routes[1] = route(kPackagePath, "new.tar.gz");
  serve(routes);
  ASSERT_TRUE(install(true).ok()) << sink_->progress().back();
  EXPECT_EQ(read_bytes(tolva() / "node_modules/openclaw/openclaw.mjs"), "console.log('new gateway');\n");
  EXPECT_FALSE(fs::exists(tolva() / "node_modules/openclaw/only-in-the-old.js"));
  EXPECT_FALSE(fs::exists(tolva() / ".openclaw-md5"));  // this storage stated no fingerprint
  EXPECT_EQ(mode_of(tolva() / "bin/openclaw"), 0755u);
  for (const auto& e : fs::directory_iterator(tolva()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".openclaw-unpack-")) << e.path();
}

// A package whose links chain out of the folder, and an entry whose name would forge a log
// line: the file outside keeps its mode and content, the log line stays one line.
TEST_F(PipelineTest, HostileLinksAndNamesInThePackage) {
  const fs::path victim = home_.path() / "victim";
  write_bytes(victim, "private key");
  fs::permissions(victim, fs::perms(0600));
  auto entries = test::package_entries("2026.3.24");
  // Relies on the launcher being the last entry of package_entries().
  entries.pop_back();  // the launcher, made a link below
  entries.push_back(test::symlink_entry("bin/b", ".."));
  // As text, bin/b/../../victim reduces to victim inside the folder. But b leads to the folder
  // itself, so on disk the two ".." steps climb above it. Checking the text alone would let this
  // link through.
  entries.push_back(test::symlink_entry("bin/openclaw", "b/../../victim"));
  // Leaves the folder by its "..", and holds a line break that would start a log line of its own
  // if printed raw.
  entries.push_back(test::file_entry("../\nFAKE: install: ok", "x"));
  test::write_tar_gz(files_ / "hostile.tar.gz", entries);
  auto routes = storage_routes();
  routes[1] = route(kPackagePath, "hostile.tar.gz");
  serve(routes);
  auto r = install();
  ASSERT_FALSE(r.ok());
  // Skipped entries do not stop the unpack. The install fails later, when it finds no launcher,
  // because the link that stood in for it was left out.
  EXPECT_TRUE(r.error().starts_with("安装完成但未找到 openclaw 启动器")) << r.error();
  EXPECT_EQ(mode_of(victim), 0600u);
  EXPECT_EQ(read_bytes(victim), "private key");
  EXPECT_NE(stderr_.find("warning: skipped archive entry outside the install folder: bin/openclaw\n"),
            std::string::npos)
      << stderr_;
  // The line break is expected as a backslash and an n, so the name stays within its warning.
  EXPECT_NE(stderr_.find("folder: ../\\nFAKE: install: ok\n"), std::string::npos) << stderr_;
  EXPECT_EQ(stderr_.find("\nFAKE:"), std::string::npos) << stderr_;
}

// What a kill in the middle of the unpack leaves: the mark still says begun and files are
// missing, while the script, the entry point and the launcher are there.
TEST_F(PipelineTest, AnUnpackCutShortIsNoInstall) {
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  const fs::path mark = tolva() / ".openclaw-install";
  EXPECT_EQ(read_bytes(mark), "complete\n");
  // Takes the install back to the state during an unpack: the launcher still runs and reports the
  // latest version, so only the mark and the missing manifest speak against it.
  write_bytes(mark, "unpacking\n");
  fs::remove(tolva() / "node_modules/openclaw/package.json");

  GatewayStatusOptions so;
  so.port = static_cast<std::uint16_t>(test::free_port());
  auto status = block_on(check_gateway_status(so));
  // The status reports both: something is installed, and it is incomplete.
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.issue, std::optional<std::string>(kIssueIncomplete));

  ASSERT_TRUE(install().ok());
  EXPECT_EQ(hits("GET", kPackagePath), 2);  // not "up to date": downloaded and unpacked again
  EXPECT_TRUE(fs::exists(tolva() / "node_modules/openclaw/package.json"));
  EXPECT_EQ(read_bytes(mark), "complete\n");

  // An install made before the mark existed has none: its files alone decide.
  fs::remove(mark);
  // A missing mark and an empty one are different cases: the first falls back to looking at the
  // files, the second counts as unfinished even though the same files are there.
  EXPECT_TRUE(openclaw_install_complete());
  EXPECT_EQ(block_on(check_gateway_status(so)).issue, std::nullopt);
  // A mark that says anything else is an unpack that did not finish.
  write_bytes(mark, "");
  EXPECT_FALSE(openclaw_install_complete());
}

TEST_F(PipelineTest, PackageFailingItsContentMd5IsNotInstalled) {
  auto routes = storage_routes();
  // The package itself is whole; only the stated fingerprint differs. The refusal has to come
  // before the unpack, so not even the package folder may exist afterwards.
  routes[1]["headers"]["Content-MD5"] = "AAAAAAAAAAAAAAAAAAAAAA==";
  serve(routes);
  auto r = install();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Content-MD5 mismatch: ")) << r.error();
  EXPECT_EQ(sink_->progress().back(), progress_text("error", 0, "下载失败: " + r.error()));
  EXPECT_FALSE(fs::exists(tolva() / "node_modules/openclaw"));
  EXPECT_TRUE(no_download_folder());
}

TEST_F(PipelineTest, PackageDownloadErrors) {
  struct Case {
    Json package_route;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {{{"path", kPackagePath}, {"method", "HEAD"}}, "HTTP 404 Not Found from "},
      {{{"path", kPackagePath},
        {"headers", {{"Content-Length", "5000000"}}},
        {"body", std::string(20000, 'p')},
        {"drop", true}},
       "download stream error: "},
  };
  for (const auto& c : cases) {
    serve(Json::array({{{"path", "/openclaw/latest.txt"}, {"body", "2026.3.24"}}, c.package_route}));
    auto r = install();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(sink_->progress().back(), progress_text("error", 0, "下载失败: " + r.error()));
    EXPECT_FALSE(fs::exists(tolva() / "node_modules/openclaw"));
  }
}

TEST_F(PipelineTest, RuntimeFallsBackToTheOfficialSite) {
  // The storage's runtime is not the pinned build: it arrives, fails its check, and the
  // official site's copy is taken.
  test::write_tar_gz(files_ / "other-runtime.tar.gz", {test::file_entry("x/bin/node", std::string(300000, 'n'))});
  auto routes = storage_routes();
  routes[2] = route(kStorageRuntime, "other-runtime.tar.gz");
  serve(routes);
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  auto f = folded();
  const std::string oss_error_start = progress_text("downloading", 82, "OSS 下载失败（SHA-256 mismatch: expected ");
  auto at80 = std::find(f.begin(), f.end(),
                        progress_text("downloading", 80, "系统未检测到 Node.js >= 99，正在下载运行时（约 50MB）…"));
  ASSERT_NE(at80, f.end());
  // Guards the indexes up to 4 used below: the start, the storage's pieces, its failure, the
  // official site's pieces and the unpack.
  ASSERT_GE(f.end() - at80, 5);
  EXPECT_EQ(at80[1], "…");
  // The expected text was built as complete JSON and ends in a quote and a brace. Leaving off
  // those two characters compares only the start, since the digests that follow in the real
  // message vary.
  EXPECT_EQ(at80[2].substr(0, oss_error_start.size() - 2), oss_error_start.substr(0, oss_error_start.size() - 2))
      << at80[2];
  EXPECT_EQ(at80[3], "…");
  EXPECT_EQ(at80[4], progress_text("extracting", 88, "安装 Node.js 运行时…"));
  // The wrapper's first line, "#!/bin/sh" with its newline, is 10 characters long, so "exec"
  // begins at offset 10. The rejected archive's bin/node holds only the letter n.
  EXPECT_EQ(read_bytes(tolva() / "bin/node").find("exec"), 10u);
  EXPECT_FALSE(fs::exists(tolva() / ".node-md5"));  // the storage sent no fingerprint
}

TEST_F(PipelineTest, BothRuntimeDownloadsFailing) {
  auto routes = storage_routes();
  // Replaced rather than erased, so that the official route keeps index 3. The storage then
  // answers the runtime's address with a 404.
  routes[2] = {{"path", "/nothing"}};
  // 1,000 of 900,000 promised bytes arrive, so the fallback fails in the middle of its body.
  routes[3] = {{"path", kOfficialRuntime},
               {"headers", {{"Content-Length", "900000"}}},
               {"body", std::string(1000, 'r')},
               {"drop", true}};
  serve(routes);
  auto r = install();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("download stream error: ")) << r.error();
  const std::string oss = "HTTP 404 Not Found from " + fx_->url(kStorageRuntime);
  // The returned error is the official site's, the last one tried; the event adds the storage's
  // error, so the user sees both causes.
  EXPECT_EQ(sink_->progress().back(),
            progress_text("error", 0, "Node.js 下载失败: " + r.error() + "（OSS: " + oss + "）"));
  EXPECT_TRUE(no_download_folder());
  EXPECT_FALSE(fs::exists(tolva() / "bin/node"));
}

TEST_F(PipelineTest, FreeSpaceThresholds) {
  struct Case {
    int node_min;  // 1: the system Node.js counts, 99: it does not
    std::uint64_t free;
    std::optional<int> need_mb;
  };
  // The need is 1,000 MB, or 1,500 MB with the runtime, counted in millions of bytes.
  // 1,200,000,000 is enough for the first and too little for the second; 999,999,999 is one byte
  // short; exactly 1,500,000,000 passes.
  const Case cases[] = {{1, 1200000000, std::nullopt},
                        {99, 1200000000, 1500},
                        {1, 999999999, 1000},
                        {99, 1500000000, std::nullopt}};
  serve(Json::array());  // no version source: a passing test ends at the resolution
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(tolva(), ec);
    auto o = options();
    std::vector<fs::path> measured;
    // The references stay valid because install() returns only after the pipeline has ended.
    o.free_space = [&](const fs::path& p) -> Result<std::uint64_t> {
      measured.push_back(p);
      return c.free;
    };
    // set_node_min() creates ~/.tolva again, so that folder is measured. The other cases leave it
    // absent, and the nearest existing folder, the home, is measured instead.
    if (c.node_min == 1)
      set_node_min(1);
    else
      fs::remove_all(tolva(), ec);
    auto r = install(false, o);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0], c.node_min == 1 ? tolva() : home_.path());  // ~/.tolva, else its parent
    if (c.need_mb) {
      const std::string text = "磁盘空间不足：安装 OpenClaw 需要约 " + std::to_string(*c.need_mb) +
                               " MB 可用空间，请清理后重试";
      EXPECT_EQ(r.error(), text);
      // The only event is the error, so the space is checked before any version lookup is
      // announced.
      EXPECT_EQ(sink_->progress(), std::vector<std::string>{progress_text("error", 0, text)});
    } else {
      // Getting as far as the missing download sources shows that the space check let the install
      // through.
      EXPECT_EQ(r.error(), "所有下载源均不可用，请检查网络连接后重试");
    }
  }
  // A test that cannot be made is only a warning.
  auto o = options();
  o.free_space = [](const fs::path&) -> Result<std::uint64_t> { return fail("statvfs failed"); };
  auto r = install(false, o);
  EXPECT_EQ(r.error(), "所有下载源均不可用，请检查网络连接后重试");
  EXPECT_NE(stderr_.find("warning: disk space check failed: statvfs failed"), std::string::npos);
  // The real measurement, which the other installs here replace, must work on an existing folder.
  EXPECT_GT(free_space_at(home_.path()).value(), 0u);
}

TEST_F(PipelineTest, SettingsFileHoldingAnArrayBecomesTheRecord) {
  // Overwrites the minimum set in SetUp as well, so the record is the single key expected below.
  write_bytes(tolva() / "tolva.json", "[]");
  serve(storage_routes());
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  auto settings = Json::parse(read_bytes(tolva() / "tolva.json"));
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings["gateway"]["version"], "2026.3.24");
}

// A swap cut off by a kill is settled before an install sweeps anything; one that cannot
// be settled stops the install, and the copy set aside stays.
TEST_F(PipelineTest, AnInstallBeginsBySettlingACutOffSwap) {
  serve(storage_routes());
  ASSERT_TRUE(install().ok());
  // Builds the state just before a swap: a staging folder whose new tree is a copy of the
  // installed package with a newer version in its manifest. The launcher is not part of the swap
  // and stays as it is.
  auto cut_off = [&] {
    HeldTempDir made(kUnpackStagingPrefix, tolva());
    fs::create_directories(made.path() / "new");
    fs::copy(tolva() / "node_modules", made.path() / "new/node_modules", fs::copy_options::recursive);
    write_bytes(made.path() / "new/node_modules/openclaw/package.json", R"({"name":"openclaw","version":"2026.3.25"})");
    // Without keep() the folder would go when the handle leaves this scope, and the returned swap
    // would point at nothing.
    made.keep();
    return PackageSwap{made.path(), tolva(), {"node_modules/openclaw"}, std::nullopt, "2026.3.25"};
  };

  // Killed with the old package set aside: the install's first step finishes the swap.
  const PackageSwap whole = cut_off();
  // Stops after one step: the old package has moved to old/0 in the staging folder and the new one
  // has not taken its place yet.
  test::kill_swap_after(whole, 1);
  ASSERT_TRUE(install().ok()) << stderr_;
  EXPECT_FALSE(fs::exists(whole.folder));
  EXPECT_NE(stderr_.find("info: finished the package swap that was cut off (2026.3.25)"), std::string::npos);

  // The new tree lost its package and the old one's place is taken: nothing can be put
  // right here, so nothing is swept.
  const PackageSwap broken = cut_off();
  test::kill_swap_after(broken, 1);
  // Writing this file creates the package folder again, so the old copy cannot simply move back.
  // With the new package removed next, the swap cannot be finished either.
  write_bytes(tolva() / "node_modules/openclaw/someone-elses", "x");
  fs::remove_all(broken.folder / "new/node_modules/openclaw");
  const int downloads = hits("GET", kPackagePath);
  // A forced install would normally download the package again. The unchanged count below shows
  // that it stopped before that.
  auto r = install(true);
  ASSERT_FALSE(r.ok()) << stderr_;
  EXPECT_TRUE(r.error().starts_with("上次中断的 OpenClaw 升级未能收尾：原来的版本保存在 " + path_text(broken.folder)))
      << r.error();
  EXPECT_EQ(sink_->progress().back(), progress_text("error", 0, r.error()));
  EXPECT_EQ(hits("GET", kPackagePath), downloads);
  // The staging folder now holds the only copy of the old package, so a sweep here would lose it
  // for good.
  EXPECT_TRUE(fs::exists(broken.folder / "old/0/openclaw.mjs"));
}

TEST_F(PipelineTest, OneInstallAtATime) {
  auto routes = storage_routes();
  // Holds the first install in its version lookup for 1.5 seconds. The second starts after 0.4
  // seconds, well within that time.
  routes[0]["delayMs"] = 1500;
  serve(routes);
  RecordingSink first_sink;
  // Started directly on the scheduler, because install() would block until the end. Its own sink
  // keeps the two runs' events apart.
  auto first = asio::co_spawn(scheduler(), install_openclaw(first_sink, options(), false), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto second = install();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kInstallBusyText);
  // The refused install sends no event, not even an error, so a page following the first install's
  // progress is not disturbed.
  EXPECT_TRUE(sink_->progress().empty());
  // Waits for the first install, which uses first_sink until it ends, and shows that the refusal
  // did it no harm.
  EXPECT_TRUE(first.get().ok());
}

TEST_F(PipelineTest, KillsOnlyAGatewayOnThePort) {
  // No version source: the install fails after the kill step, which is the part under test, so its
  // result is dropped below.
  serve(Json::array());
  for (bool gateway : {false, true}) {
    const fs::path routes = files_ / "listener-routes.json";
    // Both listeners are Node.js processes on the install's port. They differ only in what /health
    // answers, so that answer alone decides which one is killed.
    Json health = gateway ? Json::array({{{"path", "/health"}, {"body", R"({"ok":true,"status":"live"})"}}})
                          : Json::array({{{"path", "/health"}, {"status", 404}}});
    write_bytes(routes, health.dump());
    test::NodeListener listener({(test::support_dir() / "http_fixture.mjs").string(), routes.string()});
    auto o = options();
    o.port = static_cast<std::uint16_t>(listener.port());
    (void)install(false, o);
    // For the listener that must survive, this waits the full three seconds and gives false,
    // leaving a late kill time to show.
    const bool killed = test::wait_until([&] { return !test::process_alive(listener.pid()); }, std::chrono::seconds(3));
    EXPECT_EQ(killed, gateway);
    EXPECT_EQ(stderr_.find("info: killing running gateway before upgrade") != std::string::npos, gateway) << stderr_;
  }
}

// A gateway this program started that has no listener at that moment (it restarts itself,
// or is still coming up) holds the files all the same: the upgrade's kill is the gateway's
// own, which reaches it by its process.
TEST_F(PipelineTest, KillsTheGatewayThisProgramStartedWhileItHasNoListener) {
  serve(storage_routes());
  fs::create_directories(tolva() / "node_modules/openclaw");
  // The timer keeps the process alive and it opens no port, so asking the port would find no
  // gateway.
  write_bytes(tolva() / "node_modules/openclaw/openclaw.mjs", "setInterval(() => {}, 1000);\n");
  auto o = options();
  const auto pid = spawn_gateway_process(o.port);
  ASSERT_TRUE(pid);
  auto r = install(false, o);
  // The package folder holding this lone script is no complete install, so the pipeline goes on to
  // the kill and the unpack rather than ending as up to date.
  ASSERT_TRUE(r.ok()) << r.error();
  const bool killed = test::wait_until([&] { return !test::process_alive(*pid); }, std::chrono::seconds(60));
  EXPECT_TRUE(killed);
  EXPECT_NE(stderr_.find("info: killing running gateway before upgrade"), std::string::npos) << stderr_;
  // Reached only when the test has failed: without it the timer would keep the process running
  // after the test.
  if (!killed) ::kill(*pid, SIGKILL);
}

}  // namespace
}  // namespace tolva
