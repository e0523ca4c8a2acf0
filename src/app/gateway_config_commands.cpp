#include "app/gateway_config_commands.hpp"

#include "gateway/config_document.hpp"
#include "session/ws_client.hpp"

namespace tolva {

namespace {

GatewayNotifier session_notifier() {
  return [](std::string method, Json params) { return ws_request(std::move(method), std::move(params)); };
}

}  // namespace

Task<Result<void>> set_primary_model_command(std::string model) {
  co_return co_await set_primary_model(session_notifier(), std::move(model));
}

}  // namespace tolva
