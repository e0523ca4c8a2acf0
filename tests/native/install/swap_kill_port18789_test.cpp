// An upgrade's package swap killed for real between any two of its moves, then the
// application started as a user starts it (its whole start-up, launch start included):
// the gateway comes up from a whole package, and the status says the version on disk.
// One test at a time on the gateway's real port (CTest resource lock "port18789").

#include <gtest/gtest.h>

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

    // The new package, unpacked beside the old one as the installer leaves it: the same
    // gateway, a new version and a file the old one does not have.
    HeldTempDir made(kUnpackStagingPrefix, tolva);
    ASSERT_FALSE(made.path().empty()) << made.error();
    const fs::path folder = made.path();
    made.keep();
    fs::create_directories(folder / "new/node_modules");
    fs::create_directories(folder / "new/bin");
    fs::copy(tolva / "node_modules/openclaw", folder / "new/node_modules/openclaw", fs::copy_options::recursive);
    fs::copy_file(tolva / "bin/openclaw", folder / "new/bin/openclaw");
    test::write_bytes(folder / "new/node_modules/openclaw/package.json",
                      R"({"name":"openclaw","version":"2026.3.24"})");
    test::write_bytes(folder / "new/node_modules/openclaw/dist/only-new.js", "new");
    const PackageSwap swap{
        folder, tolva, {"node_modules/openclaw", "bin/openclaw", "bin/openclaw.cmd", "openclaw"}, "bmV3", "2026.3.24"};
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

}  // namespace
}  // namespace tolva
