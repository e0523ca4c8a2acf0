/*
 * Supplies a headless shell with its two starting windows, and turns a named trigger into the
 * shortcut press or tray click it stands for.
 */
#include "app/driver_hooks.hpp"

namespace tolva {

// The panel's position follows from its size: (1920 - 1280) / 2 = 320 and (1080 - 870) / 2 = 105,
// so changing one means recomputing the other.
std::vector<HeadlessWindowInit> driver_windows() {
  // The character window starts shown at (100, 100), 240 × 360; the panel hidden and
  // centred on a 1920 × 1080 monitor, 1280 × 870.
  return {
      HeadlessWindowInit{"main", true, true, {100, 100}, {240, 360}},
      HeadlessWindowInit{"mgnt", false, false, {320, 105}, {1280, 870}},
  };
}

Result<void> run_driver_trigger(HeadlessShell& shell, const std::string& trigger, const Json& message) {
  if (trigger == "shortcut") {
    // Both halves of the key press are sent, in this order, so the handler sees a complete stroke.
    shell.press_shortcut(ShortcutState::Pressed);
    shell.press_shortcut(ShortcutState::Released);
    return {};
  }
  if (trigger == "tray-menu") {
    // A message without "item" yields an empty id, and a click the shell does not accept becomes
    // an error naming the id.
    auto item = message.value("item", std::string());
    if (!shell.click_tray_item(item)) return fail("no tray menu item " + item);
    return {};
  }
  return fail("unknown trigger " + trigger);
}

}  // namespace tolva
