/*
 * Turns a gateway event into its page event by comparing the name with two fixed tables. A match
 * in the first hands the payload on unchanged; one in the second wraps it with a kind; other
 * names, unless silent, go out in an envelope with the original name. The Json overload converts,
 * then delegates.
 */
#include "session/event_routing.hpp"

#include "core/event_table.hpp"

namespace tolva {

bool is_silent_gateway_event(std::string_view event) {
  return event == "tick" || event == "health" || event == "heartbeat" || event == "presence";
}

std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, const Json& payload) {
  // Tested before the conversion, so a dropped event costs no copy of its payload.
  if (is_silent_gateway_event(event)) return std::nullopt;
  return forward_gateway_event(event, OrderedJson(payload));
}

std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, OrderedJson payload) {
  if (is_silent_gateway_event(event)) return std::nullopt;
  struct Direct {
    const char* gateway;
    std::string_view page;
  };
  static constexpr Direct kDirect[] = {
      {"agent", kEventAgentEvent},
      {"chat", kEventChatEvent},
      {"cron", kEventCronEvent},
      {"session.message", kEventSessionMessage},
      {"sessions.changed", kEventSessionsChanged},
  };
  for (const auto& d : kDirect) {
    // False: text already written for the payload still fits the page event.
    if (event == d.gateway) return ForwardedEvent{std::string(d.page), std::move(payload), false};
  }
  struct Approval {
    const char* gateway;
    std::string_view page;
    const char* kind;
  };
  static constexpr Approval kApprovals[] = {
      {"exec.approval.requested", kEventApprovalRequested, "exec"},
      {"plugin.approval.requested", kEventApprovalRequested, "plugin"},
      {"exec.approval.resolved", kEventApprovalResolved, "exec"},
      {"plugin.approval.resolved", kEventApprovalResolved, "plugin"},
  };
  for (const auto& a : kApprovals) {
    if (event == a.gateway) {
      // Both kinds share a page name, so "exec.approval.requested" carries kind "exec" beside its
      // payload.
      OrderedJson rec = OrderedJson::object();
      rec["kind"] = a.kind;
      rec["payload"] = std::move(payload);
      return ForwardedEvent{std::string(a.page), std::move(rec), true};
    }
  }
  OrderedJson env = OrderedJson::object();
  env["event"] = event;
  env["payload"] = std::move(payload);
  return ForwardedEvent{std::string(kEventGatewayEvent), std::move(env), true};
}

}  // namespace tolva
