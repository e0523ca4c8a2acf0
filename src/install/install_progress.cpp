/*
 * Turns one step of an install into a JSON object, its keys inserted in the order the pages
 * expect, and sends it as an event.
 */
#include "install/install_progress.hpp"

namespace tolva {

void to_json(OrderedJson& j, const InstallProgress& p) {
  j = OrderedJson::object();
  j["stage"] = p.stage;
  j["percent"] = p.percent;
  j["message"] = p.message;
}

void emit_install_progress(EventSink& events, std::string_view stage, std::uint8_t percent, std::string_view message) {
  InstallProgress p{std::string(stage), percent, std::string(message)};
  (void)events.emit(kEventInstallProgress, OrderedJson(p));
}

}  // namespace tolva
