#pragma once
// The panel's UI preferences: the `ui` member of the tolva config (theme, character,
// light or dark scheme), and the two commands that read and write it.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/shape.hpp"

namespace tolva {

// The panel's light or dark scheme, kept beside the theme.
inline constexpr const char* kColorSchemes[] = {"light", "dark"};

struct UiPrefs {
  std::string theme;
  bool show_character = false;
  std::optional<std::string> color_scheme;  // "light" or "dark"; absent until one is chosen
};
void to_json(OrderedJson& j, const UiPrefs& p);
template <>
struct Shape<UiPrefs> {
  static Json describe(ShapeBook& b) {
    return b.record("UiPrefs", {field<std::string>("theme"), field<bool>("show_character"),
                                maybe_field<std::string>("colorScheme")});
  }
};

// The `ui` member as its record; members missing or of the wrong type take the defaults.
Result<UiPrefs> read_ui_prefs();

// The commands' bodies. `read_tolva_config` replies the UiPrefs record (the command keeps
// the name it has on the wire), not the whole tolva config.
Result<UiPrefs> read_tolva_config();
// `color_scheme`: "light" or "dark"; without one the stored scheme stays.
Result<void> save_tolva_config(const std::string& theme, bool show_character,
                               const std::optional<std::string>& color_scheme = std::nullopt);

}  // namespace tolva
