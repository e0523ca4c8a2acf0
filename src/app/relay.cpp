/*
 * Emits a page's event through the shell.
 */
#include "app/relay.hpp"

namespace tolva {

Result<void> relay_event(CommandContext& ctx, const std::string& event, const Json& payload) {
  (void)ctx.app.emit(event, OrderedJson(payload));
  // Success even when emit fails, since its result is discarded above.
  return {};
}

}  // namespace tolva
