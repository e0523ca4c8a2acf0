#include "gateway/provider_checks.hpp"

#include "core/files.hpp"
#include "core/service_urls.hpp"
#include "core/text.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway/config_document.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

#ifndef TOLVA_OPENROUTER_URL_DEFAULT
#define TOLVA_OPENROUTER_URL_DEFAULT "https://openrouter.ai"
#endif

namespace tolva {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// {"type": "error", "error": {...}}, the form every Anthropic messages route answers a
// failed request with.
bool is_anthropic_error_document(const HttpResponse& resp) {
  if (resp.body_error) return false;
  auto doc = parse_json(resp.body);
  if (!doc || !doc->is_object()) return false;
  auto type = doc->find("type");
  return type != doc->end() && *type == "error" && doc->contains("error");
}

// Keys shorter than this are no secret worth masking, and masking them would garble the
// message around them.
constexpr std::size_t kMaskableKeyLength = 4;

}  // namespace

std::string openrouter_base_url() {
  return without_trailing_slashes(service_url("OPENROUTER", TOLVA_OPENROUTER_URL_DEFAULT));
}

HttpRequest& bearer_auth_header(HttpRequest& req, std::string_view value) {
  req.headers.emplace_back("Authorization", std::string(value));
  return req;
}

Result<Json> read_json_body(const HttpResponse& resp) {
  if (resp.body_error) return fail(*resp.body_error);
  return parse_json(resp.body);
}

std::string without_secret(std::string text, std::string_view secret) {
  if (secret.size() < kMaskableKeyLength) return text;
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
    text.replace(pos, secret.size(), "***");
  return text;
}

void to_json(OrderedJson& j, const ProviderCredits& c) {
  auto number = [](const std::optional<double>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); };
  j = OrderedJson::object();
  j["provider"] = c.provider;
  j["usage"] = number(c.usage);
  j["limit"] = number(c.limit);
  j["remaining"] = number(c.remaining);
  j["error"] = c.error ? OrderedJson(*c.error) : OrderedJson(nullptr);
}

Task<Result<void>> validate_api_key(std::string api_type, std::string base_url, std::string api_key,
                                    std::string model) {
  const std::string base = without_trailing_slashes(base_url);
  const Json messages = Json::array({Json{{"content", "hi"}, {"role", "user"}}});
  HttpRequest req;
  req.method = "POST";
  req.timeout = kValidateKeyTimeout;
  // Most answers are judged by their status alone, whatever happens to the body after it.
  req.keep_broken_body = true;
  const bool anthropic = api_type == "anthropic";
  if (anthropic) {
    req.url = base + "/v1/messages";
    req.headers.emplace_back("x-api-key", api_key);
    req.headers.emplace_back("anthropic-version", "2023-06-01");
    with_json_body(req, Json{{"max_tokens", 1}, {"messages", messages}, {"model", model}});
  } else {
    req.url = base + "/chat/completions";
    bearer_auth_header(req, "Bearer " + api_key);
    with_json_body(req, Json{{"max_tokens", 1}, {"messages", messages}, {"model", model}, {"stream", false}});
  }

  auto resp = co_await http_request(std::move(req));
  if (!resp) co_return fail(without_secret("连接失败: " + resp.error(), api_key));
  auto refused = [&] {
    const std::string body = resp->body_error ? std::string() : utf8_lossy(resp->body);
    return fail(without_secret("验证失败 (HTTP " + std::to_string(resp->status) + "): " + body, api_key));
  };
  switch (resp->status) {
    case 404:
      // An Anthropic messages route answers an unknown model with its own error document;
      // a 404 without one means there is no such route, which must not pass for a valid
      // key on an Anthropic-compatible endpoint.
      if (anthropic && !is_anthropic_error_document(*resp)) co_return refused();
      co_return Result<void>{};
    // The key got past authentication; what went wrong after that (no credit, an unknown
    // model, a rate limit, a request the provider dislikes) is not the key's fault.
    case 200:
    case 400:
    case 402:
    case 429: co_return Result<void>{};
    case 401:
    case 403: co_return fail("API Key 无效或无权限");
    default: co_return refused();
  }
}

Task<Result<Json>> fetch_custom_models(std::string base_url, std::string api_key) {
  const std::string base = without_trailing_slashes(base_url);
  struct Attempt {
    std::string url;
    std::string reported_base;
  };
  std::vector<Attempt> attempts = {{base + "/models", base}};
  // OpenRouter-style bases list under /api/v1; many servers at the same root also answer
  // the plain OpenAI path.
  if (ends_with(base, "/api/v1")) {
    std::string root = base;
    while (ends_with(root, "/api/v1")) root.resize(root.size() - 7);
    attempts.push_back({root + "/v1/models", root + "/v1"});
  }

  std::string failure;
  bool key_refused = false;
  for (auto& attempt : attempts) {
    HttpRequest req;
    req.url = attempt.url;
    req.timeout = kProviderListingTimeout;
    req.keep_broken_body = true;
    if (!api_key.empty()) bearer_auth_header(req, "Bearer " + api_key);
    auto resp = co_await http_request(std::move(req));
    if (!resp) {
      failure = "连接失败: " + resp.error();
      continue;
    }
    if (resp->status == 401 || resp->status == 403) {
      key_refused = true;
      failure = "需要 API Key";
      continue;
    }
    if (!resp->is_success()) {
      failure = "HTTP " + std::to_string(resp->status);
      continue;
    }
    auto listing = read_json_body(*resp);
    if (!listing) {
      failure = "解析响应失败: " + listing.error();
      continue;
    }
    co_return Json{{"baseUrl", attempt.reported_base}, {"models", std::move(*listing)}};
  }
  if (key_refused) co_return fail("需要 API Key");
  co_return fail(without_secret(failure, api_key));
}

namespace {

// The key of the profile openrouter:default; only `key` counts, a token is no API key.
std::optional<std::string> stored_openrouter_key(const fs::path& config_dir) {
  auto text = read_file(auth_profiles_path(config_dir));
  if (!text) return std::nullopt;
  auto doc = parse_openclaw_text(*text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto profiles = doc->find("profiles");
  if (profiles == doc->end() || !profiles->is_object()) return std::nullopt;
  auto profile = profiles->find("openrouter:default");
  if (profile == profiles->end() || !profile->is_object()) return std::nullopt;
  auto key = profile->find("key");
  if (key == profile->end() || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

std::optional<double> data_number(const Json& reply, const char* name) {
  if (!reply.is_object()) return std::nullopt;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return std::nullopt;
  auto v = data->find(name);
  if (v == data->end() || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// One request to the key-information endpoint; every problem shows in the entry.
Task<ProviderCredits> openrouter_credits(std::string key) {
  HttpRequest req;
  req.url = openrouter_base_url() + "/api/v1/auth/key";
  req.timeout = kProviderListingTimeout;
  req.keep_broken_body = true;
  bearer_auth_header(req, "Bearer " + key);
  auto resp = co_await http_request(std::move(req));
  ProviderCredits entry;
  if (!resp) {
    entry.error = without_secret(resp.error(), key);
    co_return entry;
  }
  // The status does not matter: an error reply simply has no numbers in it.
  auto reply = read_json_body(*resp);
  if (!reply) co_return entry;
  entry.usage = data_number(*reply, "usage");
  entry.limit = data_number(*reply, "limit");
  if (entry.usage && entry.limit) entry.remaining = *entry.limit - *entry.usage;
  co_return entry;
}

}  // namespace

Task<Result<std::vector<ProviderCredits>>> get_provider_credits() {
  std::vector<ProviderCredits> credits;
  auto bin = find_openclaw_bin();
  if (!bin) co_return credits;
  auto dir = co_await openclaw_config_dir(*bin);
  if (!dir) co_return credits;
  std::optional<std::string> key = stored_openrouter_key(*dir);
  if (!key) co_return credits;
  credits.push_back(co_await openrouter_credits(std::move(*key)));
  co_return credits;
}

Task<Result<Json>> list_provider_models(std::string provider) {
  auto bin = find_openclaw_bin();
  if (!bin) co_return fail("openclaw not found in PATH");
  if (auto bad = check_cli_value("provider", provider); !bad) co_return fail("获取模型列表失败: " + bad.error());
  std::vector<std::string> args = {"models", "list", "--all", "--provider", provider, "--json"};
  auto run = co_await run_openclaw(*bin, std::move(args));
  if (!run) co_return fail("获取模型列表失败: " + run.error());
  auto listing = parse_json(*run);
  if (!listing) co_return fail("invalid JSON: " + listing.error());
  if (listing->is_object())
    if (auto models = listing->find("models"); models != listing->end() && models->is_array()) co_return *models;
  co_return Json::array();
}

}  // namespace tolva
