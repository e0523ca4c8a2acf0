/*
 * Joins the configuration commands to the WebSocket session: each one passes its arguments on,
 * together with a notifier that sends requests over that session.
 */
#include "app/gateway_config_commands.hpp"

#include "gateway/config_document.hpp"
#include "gateway/model_providers.hpp"
#include "session/ws_client.hpp"

namespace tolva {

namespace {

// The lambda captures nothing, so the notifier may be kept or called after this function has
// returned. It hands back what ws_request returns without waiting for it; the caller does the
// awaiting.
GatewayNotifier session_notifier() {
  return [](std::string method, Json params) { return ws_request(std::move(method), std::move(params)); };
}

}  // namespace

// The model is taken by value so that the coroutine owns it across suspensions.
Task<Result<void>> set_primary_model_command(std::string model) {
  co_return co_await set_primary_model(session_notifier(), std::move(model));
}

Task<Result<void>> add_model_provider_command(std::string provider, std::string api_key,
                                              std::vector<std::string> models,
                                              std::optional<std::string> custom_base_url,
                                              std::optional<std::string> custom_model_id,
                                              std::optional<std::string> custom_api_type) {
  // The last three arguments share one type, so a swapped pair would compile and store, say, the
  // model id as the base URL.
  co_return co_await add_model_provider(session_notifier(), std::move(provider), std::move(api_key), std::move(models),
                                        std::move(custom_base_url), std::move(custom_model_id),
                                        std::move(custom_api_type));
}

}  // namespace tolva
