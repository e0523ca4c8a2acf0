/*
 * Splits an archive entry's path into checked steps and builds paths from the leading ones.
 */
#include "install/entry_path.hpp"

namespace tolva {

// a//b/./c/ gives a, b, c. The steps are views into path, which must outlive them; after false
// they may hold a partial list.
bool relative_steps(std::string_view path, std::vector<std::string_view>& steps) {
  steps.clear();
  if (path.empty() || path.front() == '/') return false;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto step = path.substr(i, j - i);
    if (step == "..") return false;
    if (!step.empty() && step != ".") steps.push_back(step);
    i = j + 1;
  }
  return true;
}

// count must not exceed the number of steps; 0 gives an empty string.
std::string joined(const std::vector<std::string_view>& steps, std::size_t count) {
  std::string p;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) p += '/';
    p += steps[i];
  }
  return p;
}

}  // namespace tolva
