#pragma once
// The PATH search shared by the start of a child and find_on_path.

#include <string>
#include <string_view>
#include <vector>

namespace tolva::detail {

// Where exec looks when the environment has no PATH at all (glibc's own default).
inline constexpr const char* kDefaultPath = "/bin:/usr/bin";

inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The paths exec tries for `name` over `path`, in order; a name with a slash is itself.
std::vector<std::string> path_candidates(std::string_view name, std::string_view path);

}  // namespace tolva::detail
