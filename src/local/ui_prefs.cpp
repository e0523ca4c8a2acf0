/*
 * Reads and saves the panel's preferences in the `ui` member of the tolva config. A read takes the
 * whole object and picks out each preference on its own, so one bad member does not cost the
 * others. A save rebuilds `ui` and writes the entire object back, holding the config lock from
 * before its read until after its write so that no other writer's change is lost in between.
 */
#include "local/ui_prefs.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "core/files.hpp"
#include "local/move_aside.hpp"
#include "local/paths.hpp"
#include "local/tolva_config.hpp"

namespace tolva {

void to_json(OrderedJson& j, const UiPrefs& p) {
  j = OrderedJson::object();
  j["theme"] = p.theme;
  // The reply's key is show_character, as in the Shape record, while the stored member is
  // showCharacter.
  j["show_character"] = p.show_character;
  if (p.color_scheme) j["colorScheme"] = *p.color_scheme;
}

namespace {

bool is_color_scheme(const Json& v) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::any_of(std::begin(kColorSchemes), std::end(kColorSchemes), [&](const char* c) { return s == c; });
}

}  // namespace

Result<UiPrefs> read_ui_prefs() {
  TOLVA_ASSIGN(Json cfg, read_tolva_config_object());
  UiPrefs prefs;
  prefs.theme = "purple";
  auto ui = cfg.find("ui");
  if (ui != cfg.end() && ui->is_object()) {
    if (auto t = ui->find("theme"); t != ui->end() && t->is_string()) prefs.theme = t->get<std::string>();
    if (auto s = ui->find("showCharacter"); s != ui->end() && s->is_boolean()) prefs.show_character = s->get<bool>();
    if (auto c = ui->find("colorScheme"); c != ui->end() && is_color_scheme(*c))
      prefs.color_scheme = c->get<std::string>();
  }
  return prefs;
}

Result<UiPrefs> read_tolva_config() { return read_ui_prefs(); }

Result<void> save_tolva_config(const std::string& theme, bool show_character,
                               const std::optional<std::string>& color_scheme) {
  if (color_scheme && !is_color_scheme(Json(*color_scheme)))
    return fail("invalid colorScheme `" + *color_scheme + "`: expected \"light\" or \"dark\"");
  // The mutex is recursive, so a callee that takes it again on this thread does not deadlock.
  std::lock_guard lock(tolva_config_lock());
  TOLVA_TRY(init_tolva_config());
  auto text = read_text_file(tolva_config_path());
  if (!text) return fail("failed to read tolva.json: " + text.error());
  auto parsed = parse_json(*text);
  if (!parsed) {
    if (auto r = move_aside(tolva_config_path(), parsed.error()); !r)
      return fail("failed to write tolva.json: " + r.error());
  }
  Json obj = parsed ? std::move(*parsed) : default_tolva_config();
  // Only text that fails to parse is moved aside; a value such as `[]` parses and is refused here.
  if (!obj.is_object()) return fail("tolva.json is not an object");
  Json ui{{"theme", theme}, {"showCharacter", show_character}};
  if (color_scheme) {
    ui["colorScheme"] = *color_scheme;
  } else if (auto old = obj.find("ui"); old != obj.end() && old->is_object()) {
    // A caller that does not know the scheme must not make the panel forget it.
    if (auto c = old->find("colorScheme"); c != old->end() && is_color_scheme(*c)) ui["colorScheme"] = *c;
  }
  // Replaced only now, because the branch above still reads the stored scheme from the old `ui`.
  obj["ui"] = std::move(ui);
  if (auto r = write_tolva_config_file(pretty(obj, true)); !r) return fail("failed to write tolva.json: " + r.error());
  return {};
}

}  // namespace tolva
