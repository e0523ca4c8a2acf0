#include "session/event_routing.hpp"

namespace tolva {

bool is_silent_gateway_event(std::string_view event) {
  return event == "tick" || event == "health" || event == "heartbeat" || event == "presence";
}

std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, const Json& payload) {
  if (is_silent_gateway_event(event)) return std::nullopt;
  return forward_gateway_event(event, OrderedJson(payload));
}

std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, OrderedJson payload) {
  if (is_silent_gateway_event(event)) return std::nullopt;
  struct Direct {
    const char* gateway;
    const char* page;
  };
  static constexpr Direct kDirect[] = {
      {"agent", "tolva:agent-event"},
      {"chat", "tolva:chat-event"},
      {"cron", "tolva:cron-event"},
      {"session.message", "tolva:session-message"},
      {"sessions.changed", "tolva:sessions-changed"},
  };
  for (const auto& d : kDirect) {
    if (event == d.gateway) return ForwardedEvent{d.page, std::move(payload), false};
  }
  struct Approval {
    const char* gateway;
    const char* page;
    const char* kind;
  };
  static constexpr Approval kApprovals[] = {
      {"exec.approval.requested", "tolva:approval-requested", "exec"},
      {"plugin.approval.requested", "tolva:approval-requested", "plugin"},
      {"exec.approval.resolved", "tolva:approval-resolved", "exec"},
      {"plugin.approval.resolved", "tolva:approval-resolved", "plugin"},
  };
  for (const auto& a : kApprovals) {
    if (event == a.gateway) {
      OrderedJson rec = OrderedJson::object();
      rec["kind"] = a.kind;
      rec["payload"] = std::move(payload);
      return ForwardedEvent{a.page, std::move(rec), true};
    }
  }
  OrderedJson env = OrderedJson::object();
  env["event"] = event;
  env["payload"] = std::move(payload);
  return ForwardedEvent{"tolva:gateway-event", std::move(env), true};
}

}  // namespace tolva
