#pragma once
// The platform parts of the names of the archives an install fetches.

#include <string>

#include "core/result.hpp"

namespace tolva {

// "linux-x64.tar.gz" (or linux-arm64), the suffix of this build's gateway package.
Result<std::string> package_asset_suffix();
struct RuntimePlatform {
  std::string platform;   // "linux-x64"
  std::string extension;  // "tar.gz"
};
RuntimePlatform node_runtime_platform();

}  // namespace tolva
