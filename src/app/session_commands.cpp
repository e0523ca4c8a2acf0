/*
 * Connects the shared WebSocket client, giving it the shell and the application's version.
 */
#include "app/session_commands.hpp"

#include "context/app_context.hpp"
#include "session/ws_client.hpp"

namespace tolva {

Task<Result<Json>> connect_gateway(CommandContext ctx) {
  co_await ws_client().connect(ctx.app, app_package_info().version());
  // The page learns only that connect has finished.
  co_return Json(nullptr);
}

}  // namespace tolva
