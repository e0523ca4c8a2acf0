#pragma once
// Model providers and their credentials: the API key goes into the gateway's credential
// document (auth-profiles.json), the profile, the provider entry and the models into its
// configuration document.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"
#include "gateway/config_document.hpp"

namespace tolva {

namespace fs = std::filesystem;

// The key stored for a custom provider that needs none.
inline constexpr std::string_view kNoKeyNeeded = "no-key-needed";

// Where minimax's Anthropic-compatible endpoint is, and the key prefix that selects it:
// build settings, replaced by TOLVA_MINIMAX_URL (the API origin) and
// TOLVA_MINIMAX_KEY_PREFIX.
std::string minimax_anthropic_endpoint();
std::string minimax_key_prefix();

// Sets the profile "{provider}:default" of <folder>/agents/main/agent/auth-profiles.json
// to {type "api_key", provider, key}; the other members and profiles stay. A missing
// document starts as {version 1, profiles {}, usageStats {}}; one that cannot be read or
// parsed is left alone and the write fails. The folders are created private (0700) and a
// new file is 0600.
Result<void> write_auth_profile(const fs::path& config_dir, std::string_view provider, std::string_view key);

// One model entry of a provider per name, in the order given.
Json provider_model_entries(const std::vector<std::string>& models);

// "custom" or "custom-" followed by something.
bool is_custom_provider(std::string_view provider);
// "custom-" and a label taken from the base URL's host.
std::string custom_provider_name(std::string_view base_url);
// Only http and https reach a provider; anything else fails with "只允许 http/https 链接".
Result<void> check_base_url(std::string_view url);

// The argument record of configure_model.
struct ModelConfig {
  std::string provider;
  std::string api_key;
  std::string model;
  std::optional<std::string> endpoint;
  static Result<ModelConfig> from_json_value(const Json& v);
};
template <>
struct Shape<ModelConfig> {
  static Json describe(ShapeBook& b) {
    return b.record("ModelConfig", {field<std::string>("provider"), field<std::string>("api_key"),
                                    field<std::string>("model"), maybe_field<std::optional<std::string>>("endpoint")});
  }
};

// Commands.
Task<Result<void>> add_model_provider(GatewayNotifier notify, std::string provider, std::string api_key,
                                      std::vector<std::string> models, std::optional<std::string> custom_base_url,
                                      std::optional<std::string> custom_model_id,
                                      std::optional<std::string> custom_api_type);
Task<Result<void>> configure_model(ModelConfig config);
// The stored key (or token) of a provider, or null.
Result<Json> get_provider_api_key(std::string provider);

}  // namespace tolva
