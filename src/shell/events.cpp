#include "shell/events.hpp"

#include <string>

namespace tolva {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> emit_event_payload(AppHandle& app, std::string_view name, const OrderedJson* payload) {
  if (!is_valid_event_name(name)) {
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
  }
  return app.emit(name, payload ? *payload : OrderedJson(nullptr));
}

Result<void> emit_event_value(AppHandle& app, std::string_view name, OrderedJson value) {
  return emit_event_payload(app, name, &value);
}

Result<void> emit_app_event(AppHandle& app, std::string_view name) {
  return emit_event_payload(app, name, nullptr);
}

}  // namespace tolva
