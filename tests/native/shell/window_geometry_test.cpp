/*
 * Checks where position_back_inside() puts a window once its monitors have changed. Each case
 * gives the monitors, the window's position and size, and the expected new position, and one loop
 * runs them all. The function keeps no state between calls, so the cases do not depend on their
 * order.
 */
#include "shell/window_geometry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tolva {
namespace {

// The character window (240 × 420) back inside after the screen changed under it.
TEST(WindowGeometry, AWindowOffItsMonitorGoesBackToTheNearestOne) {
  const MonitorInfo small{{0, 0}, {1200, 800}, 1.0};
  const MonitorInfo right{{1200, 0}, {1920, 1080}, 1.0};
  const MonitorInfo hidpi{{0, 0}, {2400, 1600}, 2.0};
  const PhysicalSize figure{240, 420};
  struct Case {
    const char* what;
    std::vector<MonitorInfo> monitors;
    PhysicalPosition at;
    PhysicalSize size;
    // Empty means the window is left where it is.
    std::optional<PhysicalPosition> to;
  };
  // On the small monitor the furthest position is 1200 - 240 = 960 and 800 - 420 = 380. The top
  // strip is 30 high at scale 1 and 60 at scale 2.
  const Case cases[] = {
      {"inside stays", {small}, {100, 100}, figure, std::nullopt},
      {"on the bounds stays", {small}, {960, 380}, figure, std::nullopt},
      {"wholly off to the right and below", {small}, {1300, 600}, figure, PhysicalPosition{960, 380}},
      {"partly off to the left, under the menu bar", {small}, {-100, 10}, figure, PhysicalPosition{0, 30}},
      {"the wider panel keeps its whole width on screen", {small}, {800, 100}, {600, 420}, PhysicalPosition{600, 100}},
      {"off both: the one it left by the least", {small, right}, {3300, 100}, figure, PhysicalPosition{2880, 100}},
      {"over both: the one it overlaps most", {small, right}, {1100, 900}, figure, PhysicalPosition{1200, 660}},
      {"the top strip at the monitor's scale", {hidpi}, {100, 0}, {480, 840}, PhysicalPosition{100, 60}},
      {"larger than the monitor: its corner on it", {small}, {-50, -50}, {1280, 870}, PhysicalPosition{0, 30}},
      {"no monitor", {}, {5000, 5000}, figure, std::nullopt},
  };
  for (const Case& c : cases) {
    auto to = position_back_inside(c.at, c.size, c.monitors);
    EXPECT_EQ(to.has_value(), c.to.has_value()) << c.what;
    // Both must be set before they are read; a mismatch has been reported by the line above.
    if (to && c.to) {
      EXPECT_EQ(*to, *c.to) << c.what << ": " << to->x << "," << to->y;
    }
  }
}

}  // namespace
}  // namespace tolva
