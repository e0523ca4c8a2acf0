#pragma once
// Where a window may stand on the monitors: the room the character window keeps to, and the
// place a window goes back to when the screen changed under it. Pure arithmetic on the
// shell's own geometry types, so that a platform backend can keep to it without the
// application's rules.

#include <cstdint>
#include <optional>
#include <vector>

#include "shell/shell.hpp"

namespace tolva {

// The character window's room on a monitor: the monitor less a strip at its top for a menu
// bar (30 logical pixels), with the whole window inside. The page's walk and throw keep the
// window in the same room.
struct WindowBounds {
  std::int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
WindowBounds window_bounds(const MonitorInfo& monitor, PhysicalSize window);
// Where a window at `pos` of `size` goes so that it is inside the room of the monitor nearest
// to it (the one it overlaps most, else the closest); nullopt when it is inside already or
// there is no monitor.
std::optional<PhysicalPosition> position_back_inside(PhysicalPosition pos, PhysicalSize size,
                                                     const std::vector<MonitorInfo>& monitors);

}  // namespace tolva
