// An upgrade's package swap killed for real between any two of its moves, then the
// application started as a user starts it (its whole start-up, launch start included):
// the gateway comes up from a whole package, and the status says the version on disk.
// One test at a time on the gateway's real port (CTest resource lock "port18789").

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/held_temp_dir.hpp"
#include "driver_client.hpp"
#include "fake_gateway.hpp"
#include "gateway/process_control.hpp"
#include "gateway_layout.hpp"
#include "install/package_swap.hpp"
#include "scoped_env.hpp"
#include "swap_kill.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool staging_left(const fs::path& tolva) {
  for (const auto& e : fs::directory_iterator(tolva))
    if (e.path().filename().string().starts_with(std::string(kUnpackStagingPrefix))) return true;
  return false;
}

// The new package, unpacked beside the old one as the installer leaves it: the same
// gateway, a new version and a file the old one does not have.
PackageSwap unpack_beside(const fs::path& tolva) {
  HeldTempDir made(kUnpackStagingPrefix, tolva);
  EXPECT_FALSE(made.path().empty()) << made.error();
  const fs::path folder = made.path();
  made.keep();
  fs::create_directories(folder / "new/node_modules");
  fs::create_directories(folder / "new/bin");
  fs::copy(tolva / "node_modules/openclaw", folder / "new/node_modules/openclaw", fs::copy_options::recursive);
  fs::copy_file(tolva / "bin/openclaw", folder / "new/bin/openclaw");
  test::write_bytes(folder / "new/node_modules/openclaw/package.json", R"({"name":"openclaw","version":"2026.3.24"})");
  test::write_bytes(folder / "new/node_modules/openclaw/dist/only-new.js", "new");
  return {
      folder, tolva, {"node_modules/openclaw", "bin/openclaw", "bin/openclaw.cmd", "openclaw"}, "bmV3", "2026.3.24"};
}

TEST(SwapKillPort18789, TheNextStartLeavesAWorkingGateway) {
  GatewayPortLock port_lock;
  std::size_t moves = 0;
  for (std::size_t n = 0; n == 0 || n <= moves + 1; ++n) {
    SCOPED_TRACE("killed after " + std::to_string(n) + " moves");
    TempHome home;
    test::ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};
    ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use";
    test::GatewayLayout layout(test::GatewayLayoutOptions{.gateway_record = true});
    const fs::path tolva = layout.tolva();

    const PackageSwap swap = unpack_beside(tolva);
    const fs::path& folder = swap.folder;
    test::kill_swap_after(swap, n);
    if (n == 0) moves = test::journal_moves(folder);

    test::DriverClient d(std::vector<std::string>{});
    ASSERT_TRUE(d.wait_event("tolva:gateway-started", 60s)) << d.stderr_text();
    EXPECT_TRUE(probe_port(kGatewayPort));
    auto status = d.call("check_gateway_status", Json::object(), "mgnt", 30s)["value"];
    EXPECT_EQ(status["installed"], true) << status.dump();
    EXPECT_EQ(status["issue"], nullptr) << status.dump();
    EXPECT_EQ(status["version"], "2026.3.24") << status.dump();
    EXPECT_EQ(test::read_bytes(tolva / "node_modules/openclaw/dist/only-new.js"), "new");
    EXPECT_EQ(test::read_bytes(tolva / ".openclaw-md5"), "bmV3");
    EXPECT_FALSE(staging_left(tolva));
    EXPECT_TRUE(fs::exists(tolva / "bin/node"));
    // The launch start over, the gateway is stopped for the next round.
    ASSERT_TRUE(test::wait_until([&] { return d.call("get_gateway_boot_state")["value"] == 2; }, 60s));
    auto stopped = d.call("stop_gateway", Json::object(), "mgnt", 30s);
    EXPECT_EQ(stopped["ok"], true) << stopped.dump() << d.stderr_text();
    EXPECT_EQ(d.finish(), 0);
  }
  EXPECT_GE(moves, 4u);
}

// The journal of a swap killed for real once the old package and its launcher were set
// aside, then renumbered by a reboot, taken for finished, cut short or lost: the start
// that follows runs the gateway from a whole package, or keeps the folder with the old
// package in it and says on the status page where it is and what to do.
TEST(SwapKillPort18789, NoJournalCostsTheGateway) {
  GatewayPortLock port_lock;
  enum class End { New, Old, Kept };
  struct Case {
    const char* name;
    std::function<void(const fs::path& journal)> change;
    End end;
  };
  const auto cut = [](std::size_t lines) {
    return [lines](const fs::path& j) {
      const std::string text = test::read_bytes(j);
      std::size_t at = 0;
      for (std::size_t i = 0; i < lines; ++i) at = text.find('\n', at) + 1;
      test::write_bytes(j, text.substr(0, at));
    };
  };
  // The journal: 6 lines before the moves, the two set aside on lines 7 and 8, two placed,
  // the closing line.
  const Case cases[] = {
      {"the disk numbered anew",
       [](const fs::path& j) {
         struct stat st {};
         ASSERT_EQ(::stat(j.c_str(), &st), 0);
         std::string text = test::read_bytes(j);
         const std::string was = " " + std::to_string(st.st_dev) + " ";
         const std::string now = " " + std::to_string(st.st_dev + 1) + " ";
         for (std::size_t at; (at = text.find(was)) != std::string::npos;) text.replace(at, was.size(), now);
         test::write_bytes(j, text);
       },
       End::New},
      {"taken for finished", [](const fs::path& j) { fs::rename(j, j.parent_path() / "swap-journal-done"); }, End::Old},
      {"cut after both moves made", cut(8), End::Old},
      {"cut after the first move made", cut(7), End::Kept},
      {"cut before the moves", cut(3), End::Kept},
      {"lost", [](const fs::path& j) { fs::remove(j); }, End::Kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    test::ScopedEnv xdg{"XDG_STATE_HOME", std::nullopt};
    ASSERT_FALSE(probe_port(kGatewayPort, 300ms)) << "port 18789 is in use";
    test::GatewayLayout layout(test::GatewayLayoutOptions{.gateway_record = true});
    const fs::path tolva = layout.tolva();
    const PackageSwap swap = unpack_beside(tolva);
    test::kill_swap_after(swap, 2);
    ASSERT_EQ(test::journal_moves(swap.folder), 4u);
    ASSERT_TRUE(fs::exists(swap.folder / "old/1"));  // the old launcher
    c.change(swap.folder / "swap-journal");

    test::DriverClient d(std::vector<std::string>{});
    if (c.end == End::Kept) {
      auto status = d.call("check_gateway_status", Json::object(), "mgnt", 30s)["value"];
      ASSERT_TRUE(status["issue"].is_string()) << status.dump() << d.stderr_text();
      const std::string issue = status["issue"];
      EXPECT_TRUE(issue.starts_with("上次中断的 OpenClaw 升级未能收尾：原来的版本保存在 " + path_text(swap.folder)))
          << issue;
      EXPECT_NE(issue.find("移出"), std::string::npos) << issue;
      // The old package and its launcher: set aside, or back in place as far as the
      // journal told.
      EXPECT_TRUE(fs::exists(swap.folder / "old/0/package.json") || fs::exists(tolva / "node_modules/openclaw"));
      EXPECT_EQ(test::read_bytes(swap.folder / "old/1"), test::read_bytes(swap.folder / "new/bin/openclaw"));
      EXPECT_EQ(d.finish(), 0);
      EXPECT_NE(d.stderr_text().find("warning: "), std::string::npos) << d.stderr_text();
      continue;
    }
    ASSERT_TRUE(d.wait_event("tolva:gateway-started", 60s)) << d.stderr_text();
    EXPECT_TRUE(probe_port(kGatewayPort));
    auto status = d.call("check_gateway_status", Json::object(), "mgnt", 30s)["value"];
    EXPECT_EQ(status["installed"], true) << status.dump();
    EXPECT_EQ(status["issue"], nullptr) << status.dump();
    EXPECT_EQ(status["version"], c.end == End::New ? "2026.3.24" : "2026.1.29") << status.dump();
    EXPECT_EQ(fs::exists(tolva / "node_modules/openclaw/dist/only-new.js"), c.end == End::New);
    EXPECT_FALSE(staging_left(tolva));
    EXPECT_NE(d.stderr_text().find(c.end == End::New ? "info: finished the package swap that was cut off (2026.3.24)"
                                                     : "info: put back the package that a cut-off swap had set aside"),
              std::string::npos)
        << d.stderr_text();
    ASSERT_TRUE(test::wait_until([&] { return d.call("get_gateway_boot_state")["value"] == 2; }, 60s));
    auto stopped = d.call("stop_gateway", Json::object(), "mgnt", 30s);
    EXPECT_EQ(stopped["ok"], true) << stopped.dump() << d.stderr_text();
    EXPECT_EQ(d.finish(), 0);
  }
}

}  // namespace
}  // namespace tolva
