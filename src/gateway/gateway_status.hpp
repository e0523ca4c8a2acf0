#pragma once
// What the management page is told about the gateway: installed, running, version,
// configuration file, and what the user must fix, if anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"
#include "gateway/node_layout.hpp"
#include "gateway/process_control.hpp"

namespace tolva {

struct GatewayStatus {
  bool installed = false;
  bool running = false;
  std::optional<std::string> version;
  std::optional<std::string> config_path;
  // What the installation lacks; its remedy is a reinstall.
  std::optional<std::string> issue;
  // What keeps the gateway from reading its configuration file, naming the file: the next
  // start would fail on it, also while a gateway runs. Its remedy is the file itself.
  std::optional<std::string> config_issue;
  // Why the last start or restart failed, until one succeeds.
  std::optional<std::string> start_error;
};
void to_json(OrderedJson& j, const GatewayStatus& s);
template <>
struct Shape<GatewayStatus> {
  static Json describe(ShapeBook& b) {
    return b.record("GatewayStatus",
                    {field<bool>("installed"), field<bool>("running"), field<std::optional<std::string>>("version"),
                     field<std::optional<std::string>>("config_path"), field<std::optional<std::string>>("issue"),
                     field<std::optional<std::string>>("config_issue"),
                     field<std::optional<std::string>>("start_error")});
  }
};

inline constexpr const char* kIssueIncomplete = "安装不完整，请重新安装";
inline constexpr const char* kIssueNodeMissing = "Node.js 运行时缺失，请重新安装";
inline constexpr const char* kIssueShimOnly = "Tolva 的 OpenClaw 安装不完整，请重新安装";
inline constexpr const char* kIssueForeignGateway = "检测到系统已有 OpenClaw 正在运行，安装 Tolva 版本后将自动接管";

struct GatewayStatusOptions {
  std::uint16_t port = kGatewayPort;
  std::chrono::milliseconds probe_timeout{300};
  // The tool's "--version" run; a tool that hangs must not hang the status page.
  std::chrono::milliseconds version_timeout{10000};
  std::chrono::milliseconds node_version_timeout{5000};
  NodeSearch node_search;
};

Task<GatewayStatus> check_gateway_status(GatewayStatusOptions opts = {});

// The package's script is there, its entry point is more than a stub (a download cut
// short leaves one) and its unpacking was not cut short: what the status calls a complete
// install, and what the installer's up-to-date test requires.
bool openclaw_package_complete();

// The installer's mark of the package's unpacking, ~/.tolva/.openclaw-install: "unpacking"
// from before the old package is removed until the new one's last entry is written, then
// "complete". Installs made before the mark existed have none; their files alone decide.
inline constexpr std::string_view kInstallMarkUnpacking = "unpacking";
inline constexpr std::string_view kInstallMarkComplete = "complete";
std::filesystem::path openclaw_install_mark_path();
// No mark, or one that says "complete"; a mark that cannot be read counts as cut short.
bool openclaw_install_marked_complete();

struct NodeVersion {
  bool found = false;
  std::uint32_t major = 0;  // meaningful only when found
};
// "node --version" of the system runtime (find_system_node, else "node" on PATH), killed
// after `timeout`. Blocks the calling thread.
NodeVersion system_node_version(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                const NodeSearch& search = {});
// The major number of a "--version" answer ("v22.11.0" -> 22); nothing when it does not
// begin with a digit after its leading "v"s.
std::optional<std::uint32_t> parse_node_major(std::string_view output);

// nodeMinVersion from tolva.json, else 22.
std::uint32_t node_min_major();

}  // namespace tolva
