#pragma once
// The colours a window starts with, from the stored colour scheme, so that the management
// window opens in its scheme's background instead of the toolkit's default.

#include <optional>
#include <string_view>

#include "shell/shell.hpp"

namespace tolva {

// "mgnt": the stored `ui.colorScheme` ("light", else dark) as its background and scheme;
// any other window keeps its own definition (nothing).
std::optional<WindowLook> window_look_for(std::string_view label);

}  // namespace tolva
