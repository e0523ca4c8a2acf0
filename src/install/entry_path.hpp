#pragma once
// Where an archive entry may land: only beneath the target folder. A path is taken apart
// into its steps here, once, so that every later decision works on steps and never on a
// path the file system would resolve.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// The entry's path split into steps, without "." and empty steps; false when it is
// absolute or holds "..".
bool relative_steps(std::string_view path, std::vector<std::string_view>& steps);

// The first `count` steps joined with "/".
std::string joined(const std::vector<std::string_view>& steps, std::size_t count);

}  // namespace tolva
