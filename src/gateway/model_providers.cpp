/*
 * Keeps API keys by profile in one JSON document and the gateway's settings in another.
 * add_model_provider prepares its whole edit in memory with edit_for_provider, stores the key
 * through write_auth_profile, writes the settings and then tells the running gateway.
 * configure_model does part of its work through the openclaw command line and writes the key last.
 * get_provider_api_key looks a key up under the same profile name that write_auth_profile used.
 * Edits made in this process share openclaw_docs_lock, which is released before a coroutine
 * suspends.
 */
#include "gateway/model_providers.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "core/files.hpp"
#include "core/service_urls.hpp"
#include "core/text.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway/config_path.hpp"
#include "local/paths.hpp"

// The provider's API origin and the prefix of its keys that want the Anthropic-compatible
// endpoint; a build may replace both (-D...), and so may the environment.
#ifndef TOLVA_MINIMAX_URL_DEFAULT
#define TOLVA_MINIMAX_URL_DEFAULT "https://api.minimaxi.com"
#endif
#ifndef TOLVA_MINIMAX_KEY_PREFIX_DEFAULT
#define TOLVA_MINIMAX_KEY_PREFIX_DEFAULT "sk-cp-"
#endif

namespace tolva {

namespace {

std::string profile_name(std::string_view provider) { return std::string(provider) + ":default"; }

// Creates every missing folder down to `dir` readable by the user alone: they end up
// holding API keys. Folders that exist keep their mode.
Result<void> create_private_dirs(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  }
  std::error_code ec;
  // mkdir also reports EEXIST for a plain file, which the loop lets pass, so the final path is
  // checked to be a folder.
  if (!fs::is_directory(dir, ec)) return fail(os_error_text(ENOTDIR));
  return {};
}

// Erases each match and puts nothing in its place. The search resumes at the same position because
// the text after the match has moved there.
void replace_all(std::string& s, std::string_view what) {
  for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) s.erase(pos, what.size());
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace

std::string minimax_anthropic_endpoint() {
  return without_trailing_slashes(service_url("MINIMAX", TOLVA_MINIMAX_URL_DEFAULT)) + "/anthropic";
}

std::string minimax_key_prefix() {
  if (const char* p = std::getenv("TOLVA_MINIMAX_KEY_PREFIX"); p && *p) return p;
  return TOLVA_MINIMAX_KEY_PREFIX_DEFAULT;
}

Result<void> write_auth_profile(const fs::path& config_dir, std::string_view provider, std::string_view key) {
  const fs::path path = auth_profiles_path(config_dir);
  // add_model_provider calls this while it already holds the lock, so the mutex must let one
  // thread take it twice. Holding it from read to write keeps another editor's change from being
  // lost.
  std::lock_guard lock(openclaw_docs_lock());
  if (auto made = create_private_dirs(path.parent_path()); !made)
    return fail("cannot create auth dir: " + made.error());

  Json doc;
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling one counts as an existing document and is
  // not taken for a missing one.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    doc = Json{{"version", 1}, {"profiles", Json::object()}, {"usageStats", Json::object()}};
  } else {
    auto read = read_openclaw_document(path);
    if (!read) return fail("cannot read auth-profiles.json: " + read.error());
    doc = std::move(*read);
  }
  Json profile = {{"type", "api_key"}, {"provider", provider}, {"key", key}};
  TOLVA_TRY(set_member_at(doc, {"profiles", profile_name(provider)}, std::move(profile), "auth-profiles.json"));
  auto written = write_openclaw_text(path, pretty(doc, true));
  if (!written) return fail("cannot write auth-profiles.json: " + written.error());
  return {};
}

// All models get the same fixed limits and zero cost. Duplicate names are kept, and an empty list
// gives an empty array.
Json provider_model_entries(const std::vector<std::string>& models) {
  Json out = Json::array();
  for (const auto& m : models) {
    out.push_back(Json{
        {"id", m},
        {"name", m},
        {"contextWindow", 131072},
        {"maxTokens", 65536},
        {"input", Json::array({"text"})},
        {"cost", {{"input", 0}, {"output", 0}}},
        {"reasoning", false},
        {"compat", {{"supportsUsageInStreaming", true}}},
    });
  }
  return out;
}

bool is_custom_provider(std::string_view provider) {
  return provider == "custom" || (provider.size() > 6 && starts_with(provider, "custom-"));
}

// Takes the first host label that is not in kGeneric. The host api.example.com splits into api,
// example and com; api is skipped and the result is custom-example. If all labels are generic, the
// first one stands. A host without a dot is used whole, with its port if it has one.
std::string custom_provider_name(std::string_view base_url) {
  std::string rest(base_url);
  replace_all(rest, "https://");
  replace_all(rest, "http://");
  std::string host = rest.substr(0, rest.find('/'));
  // A user name or password in the URL must not end up in the name, which the page shows
  // and the documents keep.
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);

  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::string label = parts.front();
  if (parts.size() >= 2) {
    static const char* const kGeneric[] = {"cn", "io", "ai", "api", "www", "com", "org", "net", "dev"};
    for (const auto& p : parts) {
      bool generic = false;
      for (const char* g : kGeneric) generic = generic || p == g;
      if (!generic) {
        label = p;
        break;
      }
    }
  }
  return "custom-" + label;
}

Result<void> check_base_url(std::string_view url) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  };
  const std::string head = lower(url.substr(0, 8));
  const std::size_t scheme = starts_with(head, "https://") ? 8 : starts_with(head, "http://") ? 7 : 0;
  if (scheme == 0 || url.size() == scheme) return fail("只允许 http/https 链接");
  return {};
}

// Stops at the first required member that is absent or cannot be converted. An absent or null
// endpoint leaves the optional empty, but one that cannot be converted is an error.
Result<ModelConfig> ModelConfig::from_json_value(const Json& v) {
  if (!v.is_object()) return fail(type_mismatch(v, "struct ModelConfig"));
  ModelConfig c;
  auto text = [&](const char* key, std::string& out) -> Result<void> {
    auto it = v.find(key);
    if (it == v.end()) return fail(std::string("missing field `") + key + "`");
    TOLVA_ASSIGN(out, json_to_string(*it));
    return {};
  };
  TOLVA_TRY(text("provider", c.provider));
  TOLVA_TRY(text("api_key", c.api_key));
  TOLVA_TRY(text("model", c.model));
  if (auto it = v.find("endpoint"); it != v.end() && !it->is_null()) {
    TOLVA_ASSIGN(std::string endpoint, json_to_string(*it));
    c.endpoint = std::move(endpoint);
  }
  return c;
}

namespace {

// The edit of add_model_provider on the document in memory, and the credential it needs
// written first: the edit is checked whole before either document is touched.
struct ProviderEdit {
  std::optional<std::pair<std::string, std::string>> credential;  // provider name, key
};

Result<ProviderEdit> edit_for_provider(Json& doc, const std::string& provider, const std::string& api_key,
                                       const std::vector<std::string>& models,
                                       const std::optional<std::string>& custom_base_url,
                                       const std::optional<std::string>& custom_api_type) {
  ProviderEdit edit;
  if (is_custom_provider(provider)) {
    // Without a base URL there is nothing to change, yet this is a success: the caller still
    // writes the document and notifies.
    if (!custom_base_url) return edit;
    TOLVA_TRY(check_base_url(*custom_base_url));
    // A bare "custom" is named after its host, while a name such as "custom-example" is kept, so a
    // later edit under that name reaches the same entry.
    const std::string name = provider == "custom" ? custom_provider_name(*custom_base_url) : provider;
    // A blank key is replaced by a fixed text, which get_provider_api_key later returns like a
    // real one. The built-in branch below stores the key as given.
    edit.credential.emplace(name, is_blank(api_key) ? std::string(kNoKeyNeeded) : api_key);
    TOLVA_TRY(
        set_member_at(doc, {"auth", "profiles", profile_name(name)}, Json{{"provider", name}, {"mode", "api_key"}}));
    Json entry = {
        {"baseUrl", *custom_base_url},
        {"api", custom_api_type && *custom_api_type == "anthropic" ? "anthropic-messages" : "openai-completions"},
        {"models", provider_model_entries(models)},
    };
    TOLVA_TRY(set_member_at(doc, {"models", "providers", name}, std::move(entry)));
    // The first model becomes the default, written with its provider as in custom-example/m1; the
    // built-in branch writes names as given. An empty list leaves the current default in place.
    if (!models.empty()) {
      TOLVA_TRY(set_member_at(doc, {"agents", "defaults", "model"}, name + "/" + models.front()));
      for (const auto& m : models)
        TOLVA_TRY(set_member_at(doc, {"agents", "defaults", "models", name + "/" + m}, Json::object()));
    }
    return edit;
  }

  edit.credential.emplace(provider, api_key);
  TOLVA_TRY(set_member_at(doc, {"auth", "profiles", profile_name(provider)},
                          Json{{"provider", provider}, {"mode", "api_key"}}));
  if (!models.empty()) {
    TOLVA_TRY(set_member_at(doc, {"agents", "defaults", "model"}, models.front()));
    for (const auto& m : models) {
      // A model's existing settings are kept here, and just a missing or null entry gets an empty
      // object; the custom branch sets an empty object each time.
      const Json* existing = nullptr;
      // Relies on the set_member_at above having placed a value under agents.defaults: [] throws
      // on a value that is neither an object nor null.
      if (auto d = doc["agents"]["defaults"].find("models"); d != doc["agents"]["defaults"].end() && d->is_object())
        if (auto it = d->find(m); it != d->end()) existing = &*it;
      if (!existing || existing->is_null())
        TOLVA_TRY(set_member_at(doc, {"agents", "defaults", "models", m}, Json::object()));
    }
  }

  // These keys only work against the provider's Anthropic-compatible endpoint, which the
  // gateway does not pick by itself.
  const std::string prefix = minimax_key_prefix();
  // With the default prefix of six characters the length test changes nothing; with a shorter
  // configured prefix it keeps keys under six characters out.
  if (provider == "minimax" && api_key.size() >= 6 && starts_with(api_key, prefix)) {
    const Json* base = nullptr;
    if (doc.is_object())
      if (auto m = doc.find("models"); m != doc.end() && m->is_object())
        if (auto p = m->find("providers"); p != m->end() && p->is_object())
          if (auto x = p->find("minimax"); x != p->end() && x->is_object())
            if (auto b = x->find("baseUrl"); b != x->end()) base = &*b;
    if (!(base && base->is_string())) {
      if (!doc.is_object()) return fail("cannot edit config: the document is not an object");
      // [] adds a missing member as null, and the test after it turns null or another wrong type
      // into an object. The references stay valid because later lines add members deeper down.
      Json& top = doc["models"];
      if (!top.is_object()) top = Json::object();
      Json& providers = top["providers"];
      if (!providers.is_object()) providers = Json::object();
      Json& minimax = providers["minimax"];
      if (!minimax.is_object()) minimax = Json::object();
      minimax["baseUrl"] = minimax_anthropic_endpoint();
      if (!minimax.contains("models") || !minimax["models"].is_array()) minimax["models"] = Json::array();
    }
  }
  return edit;
}

}  // namespace

// Runs in the order edit, key, settings, notify. A rejected edit writes nothing, and a failed key
// write leaves the settings document as it was.
Task<Result<void>> add_model_provider(GatewayNotifier notify, std::string provider, std::string api_key,
                                      std::vector<std::string> models, std::optional<std::string> custom_base_url,
                                      std::optional<std::string> /*custom_model_id: the page sends it; the
                                                                    models list already names the model*/
                                      ,
                                      std::optional<std::string> custom_api_type) {
  auto home = home_dir();
  if (!home) co_return fail("cannot find HOME");
  const fs::path dir = *home / ".openclaw";
  const fs::path path = dir / "openclaw.json";
  // Declared outside the block so that the text outlives the lock. A coroutine can resume on
  // another thread, and a mutex must be unlocked by the thread that took it.
  std::string written;
  {
    // Both documents change under one hold of the lock, so no other editor sees the key
    // without its profile.
    std::lock_guard lock(openclaw_docs_lock());
    TOLVA_CO_ASSIGN(Json doc, read_openclaw_document(path));
    TOLVA_CO_ASSIGN(ProviderEdit edit,
                    edit_for_provider(doc, provider, api_key, models, custom_base_url, custom_api_type));
    if (edit.credential) TOLVA_CO_TRY(write_auth_profile(dir, edit.credential->first, edit.credential->second));
    TOLVA_CO_ASSIGN(written, write_config_pretty(path, doc));
  }
  // Both documents are already stored, so the gateway's answer is ignored and a std::exception
  // from the call does not turn the command into a failure.
  if (notify) {
    Json params = {{"raw", written}};
    try {
      (void)co_await notify("config.apply", std::move(params));
    } catch (const std::exception&) {
    }
  }
  co_return Result<void>{};
}

// Sets the default model, the auth profile, the endpoint and the key, in that order. A failure
// ends the command and leaves the earlier steps in place.
Task<Result<void>> configure_model(ModelConfig config) {
  auto bin = find_openclaw_bin();
  if (!bin) co_return fail("openclaw 未安装");
  TOLVA_CO_ASSIGN(fs::path path, co_await tool_config_path(*bin));
  {
    std::lock_guard lock(openclaw_docs_lock());
    TOLVA_CO_ASSIGN(Json doc, read_openclaw_document(path));
    TOLVA_CO_TRY(set_member_at(doc, {"agents", "defaults", "model"}, config.model));
    TOLVA_CO_TRY(write_config_pretty(path, doc, "写入模型配置失败: "));
  }

  OrderedJson profile = OrderedJson::object();
  profile["provider"] = config.provider;
  profile["mode"] = "api_key";
  std::vector<std::string> args = {"config", "set", "auth.profiles." + profile_name(config.provider), compact(profile)};
  auto set_profile = co_await run_openclaw(*bin, std::move(args));
  if (!set_profile) co_return fail("写入 auth profile 失败: " + set_profile.error());

  if (config.provider == "custom" && config.endpoint) {
    if (auto bad = check_base_url(*config.endpoint); !bad) co_return fail("写入 endpoint 失败: " + bad.error());
    std::vector<std::string> endpoint_args = {"config", "set", "gateway.upstream.baseUrl", *config.endpoint};
    auto set_endpoint = co_await run_openclaw(*bin, std::move(endpoint_args));
    if (!set_endpoint) co_return fail("写入 endpoint 失败: " + set_endpoint.error());
  }

  TOLVA_CO_ASSIGN(fs::path dir, co_await openclaw_config_dir(*bin));
  auto key = write_auth_profile(dir, config.provider, config.api_key);
  if (!key) co_return fail("写入 API Key 失败: " + key.error());
  co_return Result<void>{};
}

// Fails just for a missing home folder or a file that exists but cannot be read. A missing file,
// unparsable text, a wrong shape or no usable key give null.
Result<Json> get_provider_api_key(std::string provider) {
  auto home = home_dir();
  if (!home) return fail("cannot find HOME");
  const fs::path path = auth_profiles_path(*home / ".openclaw");
  std::error_code ec;
  if (!fs::exists(path, ec)) return Json(nullptr);
  auto text = read_file(path);
  if (!text) return fail("read auth-profiles: " + text.error());
  auto doc = parse_openclaw_text(*text);
  if (!doc || !doc->is_object()) return Json(nullptr);
  auto profiles = doc->find("profiles");
  if (profiles == doc->end() || !profiles->is_object()) return Json(nullptr);

  // A regional variant (minimax-cn) falls back to the base provider's key.
  const std::string base = provider.substr(0, provider.find('-'));
  // The exact name goes first, so the key of minimax-cn wins over that of minimax. Without a dash
  // both names are equal and the second pass repeats the first.
  for (const std::string& name : {profile_name(provider), profile_name(base)}) {
    auto it = profiles->find(name);
    if (it == profiles->end() || !it->is_object()) continue;
    for (const char* field : {"key", "token"}) {
      auto f = it->find(field);
      if (f != it->end() && f->is_string() && !f->get_ref<const std::string&>().empty()) return *f;
    }
  }
  return Json(nullptr);
}

}  // namespace tolva
