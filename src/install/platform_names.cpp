/*
 * Picks archive names at compile time by processor architecture; an unknown one gets an error for
 * the package but the x64 name for the runtime.
 */
#include "install/platform_names.hpp"

namespace tolva {

Result<std::string> package_asset_suffix() {
#if defined(__x86_64__)
  return std::string("linux-x64.tar.gz");
#elif defined(__aarch64__)
  return std::string("linux-arm64.tar.gz");
#else
  return fail("no OpenClaw package for this platform");
#endif
}

RuntimePlatform node_runtime_platform() {
#if defined(__aarch64__)
  return {"linux-arm64", "tar.gz"};
#else
  return {"linux-x64", "tar.gz"};
#endif
}

}  // namespace tolva
