#pragma once
// What settling an upgrade cut off with the program left the user to do. The installer
// settles it at start-up, when nobody asked; the status shows it to the user.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolva {

// The text (Chinese, naming the folders kept) holds while one of `kept` is there; no text
// clears it.
void set_package_swap_problem(std::optional<std::string> text, std::vector<std::filesystem::path> kept = {});
std::optional<std::string> package_swap_problem();

}  // namespace tolva
