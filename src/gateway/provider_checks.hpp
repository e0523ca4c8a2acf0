#pragma once
// Questions about a model provider that the configuration alone cannot answer: does it
// take this key, which models does a custom endpoint offer, how much of the OpenRouter
// key is spent, which models does the gateway know for a provider. Nothing is written.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

inline constexpr std::chrono::seconds kValidateKeyTimeout{15};
inline constexpr std::chrono::seconds kProviderListingTimeout{10};

// The OpenRouter API origin: a build setting, replaced by TOLVA_OPENROUTER_URL.
std::string openrouter_base_url();

// Appends "Authorization: {value}". A value with a control character makes the send fail
// ("invalid HTTP header value for `Authorization`") before anything goes out.
HttpRequest& bearer_auth_header(HttpRequest& req, std::string_view value);
// The whole body as one JSON value (white space may follow); the error is the parser's.
Result<Json> read_json_body(const HttpResponse& resp);

// `text` with every occurrence of `secret` masked, so that a provider echoing the key back
// in an error body does not put it in front of the user or into a log.
std::string without_secret(std::string text, std::string_view secret);

// One entry of get_provider_credits.
struct ProviderCredits {
  std::string provider = "openrouter";
  std::optional<double> usage;
  std::optional<double> limit;
  std::optional<double> remaining;
  std::optional<std::string> error;
};
void to_json(OrderedJson& j, const ProviderCredits& c);
template <>
struct Shape<ProviderCredits> {
  static Json describe(ShapeBook& b) {
    return b.record("ProviderCredits",
                    {field<std::string>("provider"), field<std::optional<double>>("usage"),
                     field<std::optional<double>>("limit"), field<std::optional<double>>("remaining"),
                     field<std::optional<std::string>>("error")});
  }
};

// Commands.
Task<Result<void>> validate_api_key(std::string api_type, std::string base_url, std::string api_key, std::string model);
Task<Result<Json>> fetch_custom_models(std::string base_url, std::string api_key);
Task<Result<std::vector<ProviderCredits>>> get_provider_credits();
Task<Result<Json>> list_provider_models(std::string provider);

}  // namespace tolva
