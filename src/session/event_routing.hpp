#pragma once
// Which page event a gateway event becomes: passed on under a page name of its own,
// wrapped as an approval or envelope record, or dropped.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tolva {

// The gateway event's page event: its name and payload, or nothing for the events that
// are dropped. `payload` is null when the frame had none.
struct ForwardedEvent {
  std::string name;
  OrderedJson payload;
  bool typed_record = false;  // approval and envelope rows: built as records
};
std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, const Json& payload);
// The same with the payload handed over: it moves into the page event without a copy.
std::optional<ForwardedEvent> forward_gateway_event(const std::string& event, OrderedJson payload);
// Dropped without a trace.
bool is_silent_gateway_event(std::string_view event);

}  // namespace tolva
