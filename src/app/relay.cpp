#include "app/relay.hpp"

namespace tolva {

Result<void> relay_event(CommandContext& ctx, const std::string& event, const Json& payload) {
  (void)emit_event_value(ctx.app, event, OrderedJson(payload));
  return {};
}

}  // namespace tolva
