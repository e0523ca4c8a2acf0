// What /proc tells of a running process.

#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"

namespace tolva {

std::vector<std::string> process_arguments(const std::string& pid) {
  // The process can end while it is read; it then has no arguments rather than an exception.
  auto read = read_file("/proc/" + pid + "/cmdline");
  const std::string all = read.ok() ? std::move(*read) : std::string();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace tolva
