/*
 * Checks how the gateway's status is put together: whether it is installed and running, its
 * version, its configuration and the one issue to show. The first tests cover the helpers that
 * read the system Node.js version and the required minimum. The rest lay out a fake installation
 * in a private home, optionally open a listener on the port, and run check_gateway_status against
 * it. Status is read afresh on each call, so a test can change files or the port between two calls
 * and compare the replies.
 */
#include <gtest/gtest.h>

#include "config_forms.hpp"
#include "core/async.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway_test_util.hpp"
#include "http_fixture.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using test::GatewayLayout;
using test::GatewayLayoutOptions;
using test::ScopedEnv;
using test::write_text;

TEST(SystemNodeVersion, ReadsTheMajorNumber) {
  TempHome home;
  struct Case {
    const char* output;
    int exit_code;
    bool found;
    std::uint32_t major;
  };
  // Leading v's and surrounding blanks are dropped and the number up to the first dot counts. A
  // non-zero exit voids even good output. 4294967296 is one more than 32 bits can hold, so it
  // counts as not found instead of wrapping to 0.
  const Case cases[] = {
      {"v22.11.0\n", 0, true, 22}, {"vv18", 0, true, 18},        {"22", 0, true, 22},
      {"node\n", 0, false, 0},     {"v22.1.0\n", 1, false, 0},   {"v4294967296.0.0", 0, false, 0},
      {"", 0, false, 0},           {"  v20.3.1  ", 0, true, 20},
  };
  // Both places to search lie in the private home, so a Node.js installed on the machine cannot
  // answer instead of the fake one.
  const fs::path node = home.path() / "sys/node";
  const NodeSearch search{{node}, (home.path() / "nowhere").string()};
  for (const auto& c : cases) {
    test::write_fake_node(node, c.output, c.exit_code);
    auto v = system_node_version(5s, search);
    EXPECT_EQ(v.found, c.found) << c.output;
    if (c.found) {
      EXPECT_EQ(v.major, c.major) << c.output;
    }
  }

  // This runtime takes far longer than the 500 ms limit. The bound of 3 s leaves room for a slow
  // machine and still shows that the call did not wait for the program to finish.
  test::write_fake_node(node, "v22.0.0\n", 0, 10);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(system_node_version(500ms, search).found);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(NodeMinMajor, FromTheSettingsFile) {
  TempHome home;
  // With no settings file the minimum is 22, and an unusable file, as in the last case, falls back
  // to the same number.
  EXPECT_EQ(node_min_major(), 22u);
  fs::create_directories(home.path() / ".tolva");
  write_text(home.path() / ".tolva/tolva.json", R"({"nodeMinVersion":18})");
  EXPECT_EQ(node_min_major(), 18u);
  // A member of the wrong type spoils the whole typed view.
  write_text(home.path() / ".tolva/tolva.json", R"({"nodeMinVersion":"18"})");
  EXPECT_EQ(node_min_major(), 22u);
}

// Holds the options each status call uses. By default nothing listens on the chosen port and no
// system Node.js is offered; listen_on_port and system_node add these where a case needs them.
class GatewayStatusTest : public ::testing::Test {
 protected:
  TempHome home;
  // With NVM_DIR unset, nvm's folder is looked for in the current HOME, where system_node puts it.
  ScopedEnv nvm{"NVM_DIR", std::nullopt};
  GatewayStatusOptions opts;
  std::unique_ptr<HttpFixture> listener;

  void SetUp() override {
    opts.port = static_cast<std::uint16_t>(test::free_port());
    // Long enough for the fake tool (a Node script) to start on a loaded machine, short
    // enough that the hanging case below stays quick.
    opts.version_timeout = 4000ms;
    opts.node_search = NodeSearch{{}, (home.path() / "nowhere").string()};
  }
  void listen_on_port() {
    // The fixture has no routes: an open port is all that `running` asks for.
    listener = std::make_unique<HttpFixture>(Json::array());
    opts.port = static_cast<std::uint16_t>(listener->port());
  }
  // The HOME of the moment: some cases make a fresh one of their own.
  static fs::path current_home() { return std::getenv("HOME"); }
  // A system Node.js of that version, found through nvm's default alias.
  void system_node(const std::string& version_output, int exit_code = 0) {
    // The alias 2 leads to the folder v2, which only serves to find the program. The version that
    // counts is what the program prints, so v20.1.0 from this folder is major 20.
    fs::create_directories(current_home() / ".nvm/alias");
    write_text(current_home() / ".nvm/alias/default", "2");
    test::write_fake_node(current_home() / ".nvm/versions/node/v2/bin/node", version_output, exit_code);
  }
  void settings(const std::string& json) {
    fs::create_directories(current_home() / ".tolva");
    write_text(current_home() / ".tolva/tolva.json", json);
  }
  // OrderedJson keeps the members as they were written, so a dump also checks their order.
  OrderedJson status() { return OrderedJson(block_on(check_gateway_status(opts))); }
};

TEST_F(GatewayStatusTest, CompleteInstallWithItsOwnRuntime) {
  GatewayLayout layout;
  listen_on_port();
  fs::create_directories(home.path() / ".openclaw");
  write_text(home.path() / ".openclaw/openclaw.json", "{}");
  // The reply's members in their declared order.
  EXPECT_EQ(status().dump(), OrderedJson({{"installed", true},
                                          {"running", true},
                                          {"version", "2026.1.29"},
                                          {"config_path", (home.path() / ".openclaw/openclaw.json").string()},
                                          {"issue", nullptr},
                                          {"config_issue", nullptr},
                                          {"start_error", nullptr},
                                          {"last_failed_start", nullptr}})
                                 .dump());
}

TEST_F(GatewayStatusTest, InstalledIssues) {
  struct Case {
    const char* name;
    GatewayLayoutOptions layout;
    std::optional<std::string> node_output;  // the system runtime's --version
    const char* settings;
    Json issue;
  };
  // An entry point needs more than 100 bytes: 100 is incomplete, 101 passes. Version 20 fails the
  // default minimum of 22 but passes a setting of 18. When several things are wrong, the
  // incomplete package is reported before the runtime.
  const Case cases[] = {
      {"stub entry point", {.index_js_bytes = 100}, std::nullopt, nullptr, kIssueIncomplete},
      {"101 bytes is enough", {.index_js_bytes = 101}, std::nullopt, nullptr, nullptr},
      {"older layout", {.package = false, .legacy_package = true}, std::nullopt, nullptr, nullptr},
      {"system node too old", {.private_node = false}, "v20.1.0\n", nullptr, kIssueNodeMissing},
      {"system node new enough for the setting",
       {.private_node = false},
       "v20.1.0\n",
       R"({"nodeMinVersion":18})",
       nullptr},
      {"system node 22", {.private_node = false}, "v22.0.0\n", nullptr, nullptr},
      {"no system node", {.private_node = false}, std::nullopt, nullptr, kIssueNodeMissing},
      {"incomplete comes first", {.private_node = false, .index_js_bytes = 10}, "v22.0.0\n", nullptr, kIssueIncomplete},
  };
  for (const auto& c : cases) {
    // A fresh home for each case keeps the settings and runtimes of one case from reaching the
    // next. It must come before the layout, which is built inside the current HOME.
    TempHome case_home;
    GatewayLayout layout(c.layout);
    if (c.node_output) {
      system_node(*c.node_output);
    } else if (!c.layout.private_node) {
      // Laying a failing runtime, rather than none, makes the lookup end here.
      system_node("", 1);  // a runtime that does not answer
    }
    if (c.settings) settings(c.settings);
    auto s = status();
    EXPECT_EQ(s["installed"], true) << c.name;
    EXPECT_EQ(s["running"], false) << c.name;
    EXPECT_EQ(s["config_path"], nullptr) << c.name;
    EXPECT_EQ(s["issue"], c.issue) << c.name;
  }
}

// A complete install whose gateway cannot read its configuration, running or not: the
// configuration's issue names the file and the reason at once, no reinstall is asked for,
// and the file stays as it was. A file that is fine again clears it on the next look.
TEST_F(GatewayStatusTest, AConfigurationTheGatewayCannotReadIsTheConfigurationsIssue) {
  GatewayLayout layout;
  const fs::path file = home.path() / ".openclaw/openclaw.json";
  listen_on_port();
  for (const auto& form : test::unreadable_config_forms()) {
    form.lay(file);
    const std::string before = test::read_bytes(file);
    auto s = status();
    EXPECT_EQ(s["running"], true) << form.name;
    EXPECT_EQ(s["issue"], nullptr) << form.name;
    // Fatal on purpose: turning a null into the string below would throw instead of naming the
    // form.
    ASSERT_TRUE(s["config_issue"].is_string()) << form.name;
    const std::string issue = s["config_issue"];
    EXPECT_NE(issue.find(file.string()), std::string::npos) << issue;
    EXPECT_NE(issue.find(form.reason), std::string::npos) << issue;
    EXPECT_EQ(test::read_bytes(file), before) << form.name;
  }
  // What the gateway reads with comments is no issue.
  fs::remove_all(file);
  write_text(file, "// mine\n{gateway: {mode: 'local',},}\n");
  EXPECT_EQ(status()["config_issue"], nullptr);
  EXPECT_EQ(status()["issue"], nullptr);
}

TEST_F(GatewayStatusTest, WhereTheVersionComesFrom) {
  // Sources are added from weakest to strongest: the tool's answer, then package.json, then the
  // settings file. Each new one must win over those before it. From the tool's text only the
  // version word is taken.
  GatewayLayout layout(GatewayLayoutOptions{.package_version = ""});
  layout.set_cli_answer("--version", {{"stdout", "OpenClaw 2026.3.24 (abc)\n"}});
  EXPECT_EQ(status()["version"], "2026.3.24");

  write_text(layout.tolva() / "node_modules/openclaw/package.json", R"({"version":"2026.2.1"})");
  EXPECT_EQ(status()["version"], "2026.2.1");

  settings(R"({"gateway":{"version":"2026.1.1"}})");
  EXPECT_EQ(status()["version"], "2026.1.1");

  fs::remove(layout.tolva() / "tolva.json");
  // With the settings gone and a version that is no string, only the tool is left to ask. Its
  // answer is void if it exits with 1, if no word is a bare dotted number (v2026.3.24, x.1 and
  // 2026 all fail), or if it sleeps 20 s, well past the 4 s limit.
  write_text(layout.tolva() / "node_modules/openclaw/package.json", R"({"version":7})");
  for (const Json& answer : {Json{{"exit", 1}, {"stdout", "2026.3.24\n"}}, Json{{"stdout", "v2026.3.24 x.1 2026\n"}},
                             Json{{"sleepMs", 20000}, {"stdout", "2026.3.24\n"}}}) {
    layout.set_cli_answer("--version", answer);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(status()["version"], nullptr) << answer.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  }
}

TEST_F(GatewayStatusTest, NotInstalled) {
  // Nothing at all.
  EXPECT_EQ(
      status().dump(),
      R"({"installed":false,"running":false,"version":null,"config_path":null,"issue":null,"config_issue":null,"start_error":null,"last_failed_start":null})");

  const fs::path path_dir = home.path() / "path-bin";
  GatewayLayout other(GatewayLayoutOptions{.package = false, .launcher = false, .private_node = false});
  other.install_cli(path_dir);
  // PATH is read before ScopedEnv replaces it, and the new value is built from it. The test's
  // folder goes first, so its tool is found ahead of a real one.
  const char* old_path = std::getenv("PATH");
  ScopedEnv path("PATH", path_dir.string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
  // Another gateway's tool on PATH: the takeover hint only while something listens.
  EXPECT_EQ(status()["issue"], nullptr);
  listen_on_port();
  auto s = status();
  EXPECT_EQ(s["issue"], kIssueForeignGateway);
  EXPECT_EQ(s["running"], true);
  // The other gateway's version is not reported as Tolva's own.
  EXPECT_EQ(s["version"], nullptr);

  // Tolva's own launcher without the package, whatever the port says.
  GatewayLayout shim_only(GatewayLayoutOptions{.package = false, .private_node = false});
  EXPECT_EQ(status()["issue"], kIssueShimOnly);
  // Closes the listener while opts.port keeps its number. The takeover hint would vanish here; the
  // launcher issue stays.
  listener.reset();
  EXPECT_EQ(status()["issue"], kIssueShimOnly);
}

}  // namespace
}  // namespace tolva
