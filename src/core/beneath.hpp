#pragma once
// Opening and changing files beneath a folder without ever leaving it, whatever links
// the folder holds: the unpacked package comes from the network, and a link in it must
// not carry a write or a mode change to a file outside.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

// A relative path split into its steps, without "." and empty steps; false when it is
// absolute or holds "..". Every decision beneath a folder works on these steps, never on a
// path the file system would resolve.
bool relative_steps(std::string_view path, std::vector<std::string_view>& steps);

// The first `count` steps joined with "/".
std::string joined(const std::vector<std::string_view>& steps, std::size_t count);

// Opens `rel` (a relative path) beneath the folder `dir_fd` without ever leaving it: with
// `follow_inside` links are followed only while they stay beneath; without, any link on
// the way fails the open with ELOOP. -1 with errno on failure.
int open_beneath(int dir_fd, const std::string& rel, int flags, bool follow_inside, bool kernel_beneath = true);

// Sets the mode of the regular file at `rel` beneath `dir`, following links only while
// they stay inside it. False (errno set) when it is not such a file or the change fails.
bool chmod_beneath(const std::filesystem::path& dir, const std::string& rel, unsigned mode);

}  // namespace tolva
