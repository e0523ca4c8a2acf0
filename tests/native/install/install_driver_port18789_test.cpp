// The installer's commands end to end through tolva-driver: from an empty home against a
// loopback download storage, then the supervision starts what was installed on the
// gateway's real port (one test at a time: CTest resource lock "port18789").

#include <gtest/gtest.h>

#include "driver_client.hpp"
#include "fake_gateway.hpp"
#include "gateway/process_control.hpp"
#include "gateway_layout.hpp"
#include "http_fixture.hpp"
#include "install/file_digest.hpp"
#include "install_test_util.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DriverClient;

// The package's script becomes the fake gateway when the supervision starts it.
std::string gateway_script(const fs::path& dir) {
  // A JSON string is also a valid JavaScript literal, so dumping the path puts it in quotes and
  // escapes any quote or backslash in a folder name.
  const auto q = [](const fs::path& p) { return Json(p.string()).dump(); };
  // Static imports run before a module's body, so the fake gateway is loaded with a dynamic
  // import: only then are both environment variables set when its code starts. import() takes a
  // URL rather than a bare path, hence pathToFileURL.
  return "import { pathToFileURL } from 'node:url';\n"
         "process.env.FAKE_GATEWAY_SCRIPT = " +
         q(dir / "gateway-script.json") +
         ";\n"
         "process.env.FAKE_GATEWAY_LOG = " +
         q(dir / "gateway.jsonl") +
         ";\n"
         "await import(pathToFileURL(" +
         q(test::support_dir() / "fake_gateway.mjs") + ").href);\n";
}

TEST(InstallPort18789, FromAnEmptyHomeToARunningGateway) {
  GatewayPortLock port_lock;
  TempHome home;
  // Checked before anything is installed: a stranger listening here would answer the probe after
  // start_gateway and pass for the installed gateway.
  ASSERT_FALSE(probe_port(kGatewayPort, std::chrono::milliseconds(300))) << "port 18789 is in use";
  const fs::path files = test::make_private_dir("install-driver-files");
  // The generated openclaw.mjs holds only the paths of this folder, not the contents, so the
  // folder has to stay until the gateway has stopped.
  test::write_bytes(files / "gateway-script.json", R"({"version": "2026.3.24"})");
  test::write_tar_gz(files / "package.tar.gz", test::package_entries("2026.3.24", gateway_script(files)));
  test::write_tar_gz(files / "runtime.tar.gz", test::runtime_entries(test::real_node()));
  // The machine's own Node.js must not decide whether a runtime is installed.
  test::write_bytes(home.path() / ".tolva/tolva.json", R"({"nodeMinVersion": 99})");

  // The digests are taken from the archives just written, so this must follow both write_tar_gz
  // calls. Only the package states a Content-MD5; the runtime is pinned through the environment
  // below.
  HttpFixture fx(Json::array({
      {{"path", "/openclaw/latest.txt"}, {"body", "2026.3.24\n"}},
      {{"path", "/openclaw/openclaw-2026.3.24-linux-x64.tar.gz"},
       {"bodyFile", (files / "package.tar.gz").string()},
       {"headers", {{"Content-MD5", digest_file(files / "package.tar.gz")->md5_base64}}}},
      {{"path", "/node-runtime/node-24.0.2-linux-x64.tar.gz"}, {"bodyFile", (files / "runtime.tar.gz").string()}},
  }));
  // The three download addresses lead to the loopback fixture. The runtime archive is built during
  // the test, so its SHA-256 has to be handed over as the expected one.
  DriverClient d(std::vector<std::string>{"--no-setup"},
                 std::map<std::string, std::string>{{"TOLVA_DOWNLOAD_URL", fx.origin()},
                                                    {"TOLVA_GITHUB_API_URL", fx.origin()},
                                                    {"TOLVA_NODEJS_DIST_URL", fx.origin()},
                                                    {"TOLVA_NODE_RUNTIME_SHA256",
                                                     digest_file(files / "runtime.tar.gz")->sha256_hex}});

  // Nothing is installed yet, so the value is null; the same call after the install must give the
  // version.
  EXPECT_EQ(d.call("get_openclaw_version")["value"], nullptr);
  // The served text ends in a newline, which must not reach the reply.
  EXPECT_EQ(d.call("check_latest_version")["value"], "2026.3.24");

  // The force argument travels as an explicit JSON null, neither false nor left out, and the
  // install must still run.
  auto installed = d.call("install_openclaw", Json{{"force", nullptr}}, "mgnt", 120s);
  ASSERT_EQ(installed["ok"], true) << installed.dump() << d.stderr_text();
  auto events = d.events("install-progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["payload"],
            (Json{{"stage", "done"}, {"percent", 100}, {"message", "OpenClaw 安装完成 ✓  已安装内置 Node.js 运行时"}}));
  // The reply comes after the last event.
  auto lines = d.raw_lines();
  EXPECT_NE(lines.back().find("\"ok\":true"), std::string::npos) << lines.back();

  EXPECT_EQ(d.call("get_openclaw_version")["value"], "2026.3.24");
  auto status = d.call("check_gateway_status", Json::object(), "mgnt", 30s)["value"];
  EXPECT_EQ(status["installed"], true) << status.dump();
  EXPECT_EQ(status["version"], "2026.3.24");
  EXPECT_EQ(status["issue"], nullptr);
  EXPECT_EQ(status["config_path"], (home.path() / ".openclaw/openclaw.json").string());

  auto started = d.call("start_gateway", Json::object(), "mgnt", 60s);
  EXPECT_EQ(started["ok"], true) << started.dump() << d.stderr_text();
  EXPECT_TRUE(d.wait_event("tolva:gateway-started", 5s));
  EXPECT_TRUE(probe_port(kGatewayPort, std::chrono::milliseconds(500)));
  // The gateway is stopped before the driver ends, so the port is free for the next test that
  // takes the lock.
  EXPECT_EQ(d.call("stop_gateway", Json::object(), "mgnt", 30s)["ok"], true);
  EXPECT_EQ(d.finish(), 0);
  // With an error_code, a failed removal does not throw and cannot fail a test that has already
  // passed.
  std::error_code ec;
  fs::remove_all(files, ec);
}

}  // namespace
}  // namespace tolva
