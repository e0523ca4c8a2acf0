#include "gateway/config_document.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>

#include <simdjson.h>

#include "core/fast_json.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway/config_path.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// A member of an object, or nullptr when `obj` is no object or has no such member.
const Json* member(const Json* obj, std::string_view key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}
Json* member(Json* obj, std::string_view key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// Reads a document for a status view: any problem just means there is nothing in it.
std::optional<Json> read_quietly(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto doc = parse_openclaw_text(*text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The profiles object of auth-profiles.json, or nullptr.
const Json* profiles_of(const Json* auth_profiles) {
  const Json* profiles = member(auth_profiles, "profiles");
  return profiles && profiles->is_object() ? profiles : nullptr;
}

// The ids under agents.defaults.models, in the tree's (ascending byte) order.
std::vector<std::string> configured_ids(const Json* defaults) {
  std::vector<std::string> out;
  if (const Json* models = member(defaults, "models"); models && models->is_object())
    for (const auto& [k, v] : models->items()) out.push_back(k);
  return out;
}

// Whether credentials exist for a model, decided once per provider: the answer depends on
// the provider part alone, and a document may hold tens of thousands of models of a few
// providers.
class CredentialCheck {
 public:
  explicit CredentialCheck(const Json* profiles) : profiles_(profiles) {}
  bool operator()(std::string_view id) {
    const std::string_view provider = model_provider(id);
    auto it = by_provider_.find(provider);
    if (it == by_provider_.end())
      it = by_provider_.emplace(std::string(provider), has_provider_credentials(profiles_, provider)).first;
    return it->second;
  }

 private:
  const Json* profiles_;
  std::map<std::string, bool, std::less<>> by_provider_;
};

// The list of the status view, each id once (the first occurrence wins): the primary, the
// fallbacks, then the configured ids. `configured` is in ascending byte order.
template <class Str>
ModelsStatus build_status(const std::optional<Str>& primary, const std::vector<Str>& fallbacks,
                          const std::vector<Str>& configured, const Json* profiles) {
  ModelsStatus status;
  if (primary) status.resolved_model = std::string(*primary);
  CredentialCheck available(profiles);
  std::unordered_set<std::string_view> seen;
  seen.reserve(fallbacks.size() + configured.size() + 1);
  status.models.reserve(fallbacks.size() + configured.size() + 1);
  auto add = [&](std::string_view id, bool is_primary) {
    if (!seen.insert(id).second) return;
    status.models.push_back({std::string(id), available(id), is_primary, is_primary});
  };
  if (primary) add(*primary, true);
  for (const auto& id : fallbacks) add(id, false);
  for (const auto& id : configured) add(id, false);
  return status;
}

// The last member of that name, as the general reader keeps a repeated one.
std::optional<simdjson::dom::element> last_member(simdjson::dom::element obj, std::string_view key) {
  simdjson::dom::object o;
  if (obj.get_object().get(o)) return std::nullopt;
  std::optional<simdjson::dom::element> found;
  for (auto field : o)
    if (field.key == key) found = field.value;
  return found;
}

std::optional<std::string_view> string_of(const std::optional<simdjson::dom::element>& e) {
  std::string_view s;
  if (!e || e->get_string().get(s)) return std::nullopt;
  return s;
}

// The status straight from simdjson's reading of the document, without building a tree of
// it: only agents.defaults is looked at. Nothing when simdjson cannot read the text, so
// that the general reader decides.
std::optional<ModelsStatus> fast_models_status(std::string_view text, const Json* profiles) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root)) return std::nullopt;
  std::optional<simdjson::dom::element> defaults;
  if (auto agents = last_member(root, "agents")) defaults = last_member(*agents, "defaults");

  std::optional<std::string_view> primary;
  std::vector<std::string_view> fallbacks;
  std::vector<std::string_view> configured;
  if (defaults) {
    auto model = last_member(*defaults, "model");
    if (model && model->is_string()) {
      primary = string_of(model);
    } else if (model && model->is_object()) {
      primary = string_of(last_member(*model, "primary"));
      simdjson::dom::array list;
      if (auto f = last_member(*model, "fallbacks"); f && !f->get_array().get(list))
        for (auto e : list)
          if (auto s = string_of(e)) fallbacks.push_back(*s);
    }
    simdjson::dom::object models;
    if (auto m = last_member(*defaults, "models"); m && !m->get_object().get(models)) {
      for (auto field : models) configured.push_back(field.key);
      std::sort(configured.begin(), configured.end());
      configured.erase(std::unique(configured.begin(), configured.end()), configured.end());
    }
  }
  return build_status(primary, fallbacks, configured, profiles);
}

}  // namespace

Result<fs::path> home_config_path() {
  auto file = openclaw_config_file();
  if (!file) return fail("cannot find HOME");
  return *file;
}

fs::path auth_profiles_path(const fs::path& config_dir) {
  return config_dir / "agents" / "main" / "agent" / "auth-profiles.json";
}

Task<Result<fs::path>> openclaw_config_dir(std::string openclaw_bin) {
  if (auto file = openclaw_config_file(); file && path_exists(*file)) co_return file->parent_path();
  TOLVA_CO_ASSIGN(fs::path reported, co_await tool_config_path(std::move(openclaw_bin)));
  co_return reported.parent_path();
}

Result<std::string> write_config_pretty(const fs::path& path, const Json& doc, std::string_view failure_prefix) {
  std::string text = pretty(doc);
  // Not the shared writer: the gateway's folder is the gateway's to create, and a missing
  // one must fail the edit rather than appear.
  auto written = write_openclaw_text(path, text + "\n");
  if (!written) return fail(std::string(failure_prefix) + written.error());
  return text;
}

Result<void> set_member_at(Json& doc, std::initializer_list<std::string_view> keys, Json value, std::string_view what) {
  Json* cur = &doc;
  std::string walked;
  std::size_t left = keys.size();
  for (std::string_view key : keys) {
    if (cur->is_null()) *cur = Json::object();
    if (!cur->is_object())
      return fail("cannot edit " + std::string(what) + ": " + (walked.empty() ? std::string("the document") : walked) +
                  " is not an object");
    if (!walked.empty()) walked += '.';
    walked += key;
    Json& next = (*cur)[std::string(key)];
    if (--left == 0) {
      next = std::move(value);
      return {};
    }
    cur = &next;
  }
  doc = std::move(value);
  return {};
}

std::string_view model_provider(std::string_view model_id) {
  auto slash = model_id.find('/');
  return slash == std::string_view::npos ? model_id : model_id.substr(0, slash);
}

bool has_provider_credentials(const Json* profiles, std::string_view model_id) {
  if (!profiles || !profiles->is_object()) return false;
  const std::string_view provider = model_provider(model_id);
  for (const auto& [name, profile] : profiles->items()) {
    std::string_view profile_provider(name);
    if (auto colon = profile_provider.find(':'); colon != std::string_view::npos)
      profile_provider = profile_provider.substr(0, colon);
    // Regional variants share a key: minimax-cn serves minimax models, and the other way round.
    if (!starts_with(provider, profile_provider) && !starts_with(profile_provider, provider)) continue;
    if (!profile.is_object()) continue;
    for (const char* field : {"key", "token", "access"}) {
      auto it = profile.find(field);
      if (it != profile.end() && it->is_string()) return true;
    }
  }
  return false;
}

Result<void> check_cli_value(std::string_view what, std::string_view value) {
  if (!value.empty() && value.front() == '-')
    return fail(std::string(what) + " may not begin with \"-\": " + std::string(value));
  return {};
}

void to_json(OrderedJson& j, const ModelStatusEntry& e) {
  j = OrderedJson::object();
  j["key"] = e.key;
  j["available"] = e.available;
  j["is_default"] = e.is_default;
  j["is_current"] = e.is_current;
}

void to_json(OrderedJson& j, const ModelsStatus& s) {
  j = OrderedJson::object();
  j["models"] = s.models;
  j["resolved_model"] = s.resolved_model ? OrderedJson(*s.resolved_model) : OrderedJson(nullptr);
}

ModelsStatus models_status_of(const Json* config, const Json* auth_profiles) {
  const Json* defaults = member(member(config, "agents"), "defaults");
  const Json* model = member(defaults, "model");

  std::optional<std::string_view> primary;
  std::vector<std::string_view> fallbacks;
  if (model && model->is_string()) {
    primary = model->get_ref<const std::string&>();
  } else if (model && model->is_object()) {
    if (const Json* p = member(model, "primary"); p && p->is_string()) primary = p->get_ref<const std::string&>();
    if (const Json* f = member(model, "fallbacks"); f && f->is_array())
      for (const auto& e : *f)
        if (e.is_string()) fallbacks.push_back(e.get_ref<const std::string&>());
  }
  std::vector<std::string_view> configured;
  if (const Json* models = member(defaults, "models"); models && models->is_object())
    for (const auto& [k, v] : models->items()) configured.push_back(k);
  return build_status(primary, fallbacks, configured, profiles_of(auth_profiles));
}

Task<Result<ModelsStatus>> get_models_status() {
  TOLVA_CO_ASSIGN(fs::path path, home_config_path());
  auto auth = read_quietly(auth_profiles_path(path.parent_path()));
  const Json* profiles = profiles_of(auth ? &*auth : nullptr);
  // Raw bytes: simdjson checks the UTF-8 itself, and a text it refuses goes to the general
  // reader, which refuses invalid UTF-8 as the text reader would have.
  auto text = read_file(path);
  if (!text) co_return models_status_of(nullptr, nullptr);
  if (auto fast = fast_models_status(*text, profiles)) co_return std::move(*fast);
  auto config = parse_openclaw_text(*text);
  co_return models_status_of(config ? &*config : nullptr, auth ? &*auth : nullptr);
}

Task<Result<void>> set_primary_model(GatewayNotifier notify, std::string model) {
  TOLVA_CO_ASSIGN(fs::path path, home_config_path());
  {
    std::lock_guard lock(openclaw_docs_lock());
    TOLVA_CO_ASSIGN(Json doc, read_openclaw_document(path));
    TOLVA_CO_TRY(set_member_at(doc, {"agents", "defaults", "model"}, model));
    TOLVA_CO_TRY(write_config_pretty(path, doc));
  }
  // The file is what counts; a gateway that is down or refuses picks it up on its own.
  if (notify) {
    Json params = {{"key", "agents.defaults.model"}, {"value", model}};
    try {
      (void)co_await notify("config.set", std::move(params));
    } catch (const std::exception&) {
    }
  }
  co_return Result<void>{};
}

Task<Result<void>> add_model_fallback(std::string model) {
  auto bin = find_openclaw_bin();
  if (!bin) co_return fail("openclaw not found in PATH");
  if (auto bad = check_cli_value("model id", model); !bad) co_return fail("添加备用模型失败: " + bad.error());
  std::vector<std::string> args = {"models", "fallbacks", "add", model};
  auto run = co_await run_openclaw(*bin, std::move(args));
  if (!run) co_return fail("添加备用模型失败: " + run.error());
  co_return Result<void>{};
}

void remove_model_from(Json& doc, std::string_view model) {
  Json* defaults = member(member(&doc, "agents"), "defaults");
  if (defaults && !defaults->is_object()) defaults = nullptr;

  std::vector<std::string> remaining;
  if (defaults) {
    Json* models = member(defaults, "models");
    if (models && models->is_object()) models->erase(std::string(model));

    Json* current = member(defaults, "model");
    bool was_primary = false;
    if (current && current->is_string()) {
      was_primary = current->get_ref<const std::string&>() == model;
    } else if (current && current->is_object()) {
      const Json* p = member(current, "primary");
      was_primary = p && p->is_string() && p->get_ref<const std::string&>() == model;
    }

    remaining = configured_ids(defaults);
    if (was_primary) {
      if (!remaining.empty())
        (*defaults)["model"] = remaining.front();
      else
        defaults->erase("model");
    }
    // An object-form primary is flattened and all its fallbacks go, whichever model was
    // removed: Tolva keeps only the string form.
    current = member(defaults, "model");
    if (current && current->is_object()) {
      current->erase("fallbacks");
      if (const Json* p = member(current, "primary"); p && p->is_string()) {
        Json flat = *p;
        *current = std::move(flat);
      }
    }
    models = member(defaults, "models");
    if (models && models->is_object() && models->empty()) defaults->erase("models");
  }

  // A provider entry goes with the last model that used it.
  const std::string provider(model_provider(model));
  if (provider.empty()) return;
  const std::string prefix = provider + "/";
  for (const auto& id : remaining)
    if (starts_with(id, prefix)) return;
  Json* top_models = member(&doc, "models");
  if (!top_models || !top_models->is_object()) return;
  Json* providers = member(top_models, "providers");
  if (providers && providers->is_object()) {
    providers->erase(provider);
    if (providers->empty()) top_models->erase("providers");
  }
  if (top_models->empty()) doc.erase("models");
}

Task<Result<void>> remove_model(std::string model) {
  TOLVA_CO_ASSIGN(fs::path path, home_config_path());
  std::lock_guard lock(openclaw_docs_lock());
  TOLVA_CO_ASSIGN(Json doc, read_openclaw_document(path));
  remove_model_from(doc, model);
  TOLVA_CO_TRY(write_config_pretty(path, doc));
  co_return Result<void>{};
}

Task<Result<OrderedJson>> read_gateway_config() {
  auto bin = find_openclaw_bin();
  if (!bin) co_return fail("openclaw not found in PATH");
  TOLVA_CO_ASSIGN(fs::path path, co_await tool_config_path(*bin));
  auto text = read_text_file(path);
  if (!text) co_return fail("cannot read " + path_text(path) + ": " + text.error());
  simdjson::dom::parser parser;
  auto doc = parse_sorted_json(parser, *text);
  if (doc) co_return std::move(*doc);
  // Not JSON: the gateway also reads JSON5, whose tree goes to the page in the same sorted order.
  auto json5 = parse_openclaw_text(*text);
  if (!json5) co_return fail("invalid JSON in openclaw config: " + json5.error());
  co_return OrderedJson::parse(json5->dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tolva
