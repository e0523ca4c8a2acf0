#include "app/window_look.hpp"

#include "local/tolva_config.hpp"

namespace tolva {

std::optional<WindowLook> window_look_for(std::string_view label) {
  if (label != "mgnt") return std::nullopt;
  // The panel's two palettes' --background; an unreadable file or any other value is the
  // panel's default, dark.
  const Json cfg = read_tolva_config_or_empty();
  bool light = false;
  if (auto ui = cfg.find("ui"); ui != cfg.end() && ui->is_object()) {
    auto scheme = ui->find("colorScheme");
    light = scheme != ui->end() && scheme->is_string() && scheme->get<std::string>() == "light";
  }
  if (light) return WindowLook{0xee, 0xec, 0xf3, "light"};
  return WindowLook{0x0e, 0x0e, 0x12, "dark"};
}

}  // namespace tolva
