/*
 * Splits a PATH value into candidate file paths and returns the first that is a regular file this
 * process may execute. The split touches no file, so list order alone decides which match wins.
 */
#include "core/process_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/process.hpp"

namespace tolva {

namespace detail {

std::vector<std::string> path_candidates(std::string_view name, std::string_view path) {
  std::vector<std::string> out;
  if (name.find('/') != std::string_view::npos) {
    out.emplace_back(name);
    return out;
  }
  // "ls" over "/bin::/opt/" gives "/bin/ls", "./ls", "/opt/ls"; an empty path still runs the loop
  // once and gives "./ls".
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    // An empty entry means the current folder, as for exec and the shell.
    std::string cand = dir.empty() ? std::string(".") : std::string(dir);
    if (cand.back() != '/') cand += '/';
    cand += name;
    out.push_back(std::move(cand));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace detail

using detail::has_nul;
using detail::kDefaultPath;
using detail::path_candidates;

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::optional<std::string_view> path_value) {
  if (name.empty() || has_nul(name)) return std::nullopt;
  std::string path;
  // An empty value still counts as given: it searches the current folder, not our PATH.
  if (path_value) {
    path = *path_value;
  } else if (const char* own = std::getenv("PATH")) {
    path = own;
  } else {
    path = kDefaultPath;
  }
  for (const auto& cand : path_candidates(name, path)) {
    struct stat st;
    // Folders can pass X_OK too, hence the regular-file test; stat follows symbolic links.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0)
      return std::filesystem::path(cand);
  }
  return std::nullopt;
}

}  // namespace tolva
