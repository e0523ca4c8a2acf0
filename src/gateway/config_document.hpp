#pragma once
// The gateway's configuration document as Tolva edits it: where it is, how an edit reads
// and rewrites it, and the model commands that work on its agents.defaults section.
//
// The document belongs to the gateway, which also writes it; Tolva changes only the
// members these commands name and writes every other member back as it found it.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"
#include "local/openclaw_config.hpp"

namespace tolva {

namespace fs = std::filesystem;

// Tells the running gateway about a change ("config.set", "config.apply"). The app layer
// passes the WebSocket request function; the commands wait for it and ignore its outcome.
using GatewayNotifier = std::function<Task<Result<Json>>(std::string method, Json params)>;

// ~/.openclaw/openclaw.json; "cannot find HOME" without a home folder.
Result<fs::path> home_config_path();
// <folder>/agents/main/agent/auth-profiles.json
fs::path auth_profiles_path(const fs::path& config_dir);
// The gateway's configuration folder: ~/.openclaw when it holds openclaw.json, else the
// folder of the path the tool reports ("cannot determine openclaw config dir from: {}").
Task<Result<fs::path>> openclaw_config_dir(std::string openclaw_bin);

// Every editor holds openclaw_docs_lock() across its read, change and write, and reads the
// document with read_openclaw_document (local/openclaw_config.hpp), which never hands an
// unreadable file to an edit.
// Writes the document pretty-printed with a final line feed, atomically; the folder is
// not created. Gives the text written without its final line feed.
// Failure: `failure_prefix` and the operating system's error text.
Result<std::string> write_config_pretty(const fs::path& path, const Json& doc,
                                        std::string_view failure_prefix = "cannot write config: ");

// Sets `doc`.k1.k2...kn to `value`, creating absent or null containers as objects. A
// container that exists but is not an object is not replaced: the edit fails with
// "cannot edit {what}: {dotted path} is not an object".
Result<void> set_member_at(Json& doc, std::initializer_list<std::string_view> keys, Json value,
                           std::string_view what = "config");

// The provider part of a model id: the text before the first "/", or the whole id.
std::string_view model_provider(std::string_view model_id);
// Whether a credential profile exists for the model's provider. `profiles` is the
// profiles object of auth-profiles.json, or nullptr.
bool has_provider_credentials(const Json* profiles, std::string_view model_id);

// Values from the page that become arguments of the gateway's tool must not read as
// options. The error names what the value is: "{what} may not begin with \"-\": {value}".
Result<void> check_cli_value(std::string_view what, std::string_view value);

struct ModelStatusEntry {
  std::string key;
  bool available = false;
  bool is_default = false;
  bool is_current = false;
};
void to_json(OrderedJson& j, const ModelStatusEntry& e);
template <>
struct Shape<ModelStatusEntry> {
  static Json describe(ShapeBook& b) {
    return b.record("ModelStatusEntry", {field<std::string>("key"), field<bool>("available"), field<bool>("is_default"),
                                         field<bool>("is_current")});
  }
};

struct ModelsStatus {
  std::vector<ModelStatusEntry> models;
  std::optional<std::string> resolved_model;
};
void to_json(OrderedJson& j, const ModelsStatus& s);
template <>
struct Shape<ModelsStatus> {
  static Json describe(ShapeBook& b) {
    return b.record("ModelsStatus", {field<std::vector<ModelStatusEntry>>("models"),
                                     field<std::optional<std::string>>("resolved_model")});
  }
};

// Commands.
Task<Result<ModelsStatus>> get_models_status();
Task<Result<void>> set_primary_model(GatewayNotifier notify, std::string model);
Task<Result<void>> add_model_fallback(std::string model);
Task<Result<void>> remove_model(std::string model);
// The document in the sorted member order of the tree, ready for the page.
Task<Result<OrderedJson>> read_gateway_config();

// The synchronous cores of the commands above, for callers that already run off the
// scheduler (tests, benchmarks).
ModelsStatus models_status_of(const Json* config, const Json* auth_profiles);
void remove_model_from(Json& doc, std::string_view model);

}  // namespace tolva
