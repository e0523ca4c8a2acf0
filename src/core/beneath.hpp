#pragma once
// Opening and changing files beneath a folder without ever leaving it, whatever links
// the folder holds: the unpacked package comes from the network, and a link in it must
// not carry a write or a mode change to a file outside.

#include <filesystem>
#include <string>

namespace tolva {

// Opens `rel` (a relative path) beneath the folder `dir_fd` without ever leaving it: with
// `follow_inside` links are followed only while they stay beneath; without, any link on
// the way fails the open with ELOOP. -1 with errno on failure.
int open_beneath(int dir_fd, const std::string& rel, int flags, bool follow_inside, bool kernel_beneath = true);

// Sets the mode of the regular file at `rel` beneath `dir`, following links only while
// they stay inside it. False (errno set) when it is not such a file or the change fails.
bool chmod_beneath(const std::filesystem::path& dir, const std::string& rel, unsigned mode);

}  // namespace tolva
