#pragma once
// The install of the gateway package and, where the machine has no suitable Node.js, of a
// private Node.js runtime into ~/.tolva, reported step by step as "install-progress"
// events. Used for a first install and for an upgrade (`force`).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/result.hpp"
#include "gateway/port_owner.hpp"

namespace tolva {

namespace fs = std::filesystem;

inline constexpr const char* kInstallBusyText = "已有一个 OpenClaw 安装正在进行，请等待它完成";

// Bytes available to an unprivileged user on the file system of `dir`.
Result<std::uint64_t> free_space_at(const fs::path& dir);

struct InstallOptions {
  // The application's resource folder (the configuration template is inside it).
  std::optional<fs::path> resource_dir;
  std::uint16_t port = 18789;
  OwnerCheckBudget owner_check;
  std::chrono::milliseconds kill_pause{800};
  // Tests measure a file system of their own making.
  std::function<Result<std::uint64_t>(const fs::path&)> free_space = free_space_at;
};

// The package is there whole: the script, an entry point longer than a stub, and the
// launcher. A download cut short leaves less, and then nothing may be skipped.
bool openclaw_install_complete();

Task<Result<void>> install_openclaw(EventSink& events, InstallOptions opts, bool force);

}  // namespace tolva
