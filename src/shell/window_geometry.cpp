#include "shell/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolva {

WindowBounds window_bounds(const MonitorInfo& monitor, PhysicalSize window) {
  constexpr double kTopMargin = 30;  // logical pixels kept free for a menu bar
  const auto left = static_cast<std::int64_t>(monitor.position.x);
  const auto top = static_cast<std::int64_t>(monitor.position.y);
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return WindowBounds{clamp32(left), clamp32(top + std::llround(kTopMargin * monitor.scale_factor)),
                      clamp32(left + monitor.size.width - window.width),
                      clamp32(top + monitor.size.height - window.height)};
}

std::optional<PhysicalPosition> position_back_inside(PhysicalPosition pos, PhysicalSize size,
                                                     const std::vector<MonitorInfo>& monitors) {
  // Overlap first, then the gap between the two boxes: a window wholly off every monitor
  // goes to the one it left by the least.
  const MonitorInfo* nearest = nullptr;
  std::int64_t best_overlap = -1;
  std::int64_t best_gap = std::numeric_limits<std::int64_t>::max();
  const std::int64_t wx0 = pos.x, wy0 = pos.y, wx1 = wx0 + size.width, wy1 = wy0 + size.height;
  for (const MonitorInfo& m : monitors) {
    const std::int64_t mx0 = m.position.x, my0 = m.position.y, mx1 = mx0 + m.size.width, my1 = my0 + m.size.height;
    const std::int64_t ox = std::min(wx1, mx1) - std::max(wx0, mx0), oy = std::min(wy1, my1) - std::max(wy0, my0);
    const std::int64_t overlap = ox > 0 && oy > 0 ? ox * oy : 0;
    const std::int64_t dx = std::max<std::int64_t>({0, mx0 - wx1, wx0 - mx1});
    const std::int64_t dy = std::max<std::int64_t>({0, my0 - wy1, wy0 - my1});
    const std::int64_t gap = dx * dx + dy * dy;
    if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && gap < best_gap)) {
      nearest = &m;
      best_overlap = overlap;
      best_gap = gap;
    }
  }
  if (!nearest) return std::nullopt;
  const WindowBounds b = window_bounds(*nearest, size);
  // A window larger than the monitor keeps its top-left corner on it.
  PhysicalPosition inside{std::clamp(pos.x, b.min_x, std::max(b.min_x, b.max_x)),
                          std::clamp(pos.y, b.min_y, std::max(b.min_y, b.max_y))};
  if (inside == pos) return std::nullopt;
  return inside;
}

}  // namespace tolva
