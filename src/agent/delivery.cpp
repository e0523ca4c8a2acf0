/*
 * Collects the channels and recipients a scheduled task can be offered as delivery destinations.
 * For recipients, the channel name is normalized and then picks one primary source: account files,
 * allow lists or recent conversations. Recipients used by existing tasks are added after it, and
 * TargetMerger removes duplicates across both. The helpers that read a source return an empty list
 * on failure, so one broken source does not hide the other. Channel options come from the
 * configured set, with the application's own chat placed first.
 */
#include "agent/delivery.hpp"

#include <set>

#include "agent/channels.hpp"
#include "agent/cron_tasks.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// The limit holds per source and before merging: conversations and tasks each stop at 30, so a
// channel fed by both can show up to 60 entries. Account files and allow lists are not cut.
constexpr std::size_t kMaxTargetsPerSource = 30;

std::optional<Json> read_json_file(const fs::path& p) {
  auto bytes = read_file(p);
  if (!bytes) return std::nullopt;
  auto doc = parse_json(*bytes);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The size test must come first: the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

class TargetMerger {
 public:
  explicit TargetMerger(std::string channel) : channel_(std::move(channel)) {}
  void add(const std::vector<std::string>& texts) {
    for (const auto& t : texts)
      if (keys_.insert(delivery_target_key(channel_, t)).second) out_.push_back({t, t});
  }
  std::vector<DeliveryTarget> take() { return std::move(out_); }

 private:
  std::string channel_;
  std::set<std::string> keys_;
  std::vector<DeliveryTarget> out_;
};

Task<std::vector<std::string>> recent_conversation_targets(const GatewayLink& link, const std::string& channel) {
  // 10080 minutes are 7 days (7 × 24 × 60). The tool call below uses the same window, so both
  // routes cover the same period.
  Json params{{"limit", 200}, {"activeMinutes", 10080}};
  auto answer = co_await link.request("sessions.list", std::move(params));
  // Any successful answer is final, even one that yields no recipients; the tool is asked only
  // after a failed request.
  if (answer) co_return conversation_targets(*answer, channel);
  auto bin = link.find_cli();
  if (!bin) co_return std::vector<std::string>{};
  std::vector<std::string> args{"sessions", "--json", "--active", "10080"};
  auto run = co_await run_openclaw_tool(*bin, std::move(args), link.cli_timeout);
  if (!run || !run->success()) co_return std::vector<std::string>{};
  auto doc = parse_json(trim(utf8_lossy(run->out)));
  if (!doc) co_return std::vector<std::string>{};
  co_return conversation_targets(*doc, channel);
}

Task<std::vector<std::string>> task_targets(const GatewayLink& link, const std::string& channel) {
  std::vector<std::string> out;
  auto list = co_await list_cron_jobs(link);
  if (!list) co_return out;
  std::set<std::string> seen;
  for (const auto& t : *list) {
    // The limit counts distinct recipients of this channel, so tasks for other channels and
    // repeats do not use it up.
    if (t.delivery_channel != channel) continue;
    std::string to(trim(t.delivery_to));
    if (to.empty() || !seen.insert(to).second) continue;
    out.push_back(std::move(to));
    if (out.size() >= kMaxTargetsPerSource) break;
  }
  co_return out;
}

}  // namespace

void to_json(OrderedJson& j, const DeliveryChannelOption& o) {
  j = OrderedJson::object();
  j["id"] = o.id;
  j["name"] = o.name;
}

void to_json(OrderedJson& j, const DeliveryTarget& t) {
  j = OrderedJson::object();
  j["id"] = t.id;
  j["name"] = t.name;
}

// Case is folded for WeChat alone, and only for ASCII letters. On other channels "Ab" and "ab"
// remain two recipients.
std::string delivery_target_key(std::string_view channel, std::string_view recipient) {
  std::string key(trim(recipient));
  if (channel == "openclaw-weixin")
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::vector<std::string> weixin_account_targets() {
  std::vector<std::string> out;
  auto home = home_dir();
  if (!home) return out;
  const fs::path dir = *home / ".openclaw" / "openclaw-weixin";
  auto ids = read_json_file(dir / "accounts.json");
  if (!ids || !ids->is_array()) return out;
  // Checked in a pass of its own so that a malformed list gives nothing at all, not the accounts
  // before the bad entry. Past this point a problem with one account skips only that account.
  for (const auto& e : *ids)
    if (!e.is_string()) return out;
  for (const auto& e : *ids) {
    const auto& id = e.get_ref<const std::string&>();
    // An id names a file of the plug-in's folder; one that would lead out of it is passed over.
    if (id.find('/') != std::string::npos || id == "." || id == "..") continue;
    auto account = read_json_file(dir / "accounts" / (id + ".json"));
    if (!account || !account->is_object()) continue;
    auto it = account->find("userId");
    if (it == account->end() || !it->is_string()) continue;
    std::string user(trim(it->get_ref<const std::string&>()));
    // The suffix is compared case-sensitively, and user ids without it are not offered.
    if (user.size() >= 10 && ends_with(user, "@im.wechat")) out.push_back(std::move(user));
  }
  return out;
}

std::vector<std::string> feishu_allow_targets() {
  std::vector<std::string> out;
  auto file = openclaw_config_file();
  if (!file) return out;
  auto read = read_file(*file);
  if (!read) return out;
  auto config = parse_openclaw_text(*read);
  if (!config) return out;
  std::set<std::string> seen;
  // Both lists share one seen set, so an entry in both appears once, at its place in the first
  // list.
  for (const char* ptr : {"/channels/feishu/allowFrom", "/channels/feishu/groupAllowFrom"}) {
    const Json::json_pointer p(ptr);
    if (!config->contains(p)) continue;
    const Json& list = config->at(p);
    if (!list.is_array()) continue;
    for (const auto& e : list) {
      if (!e.is_string()) continue;
      std::string t(trim(e.get_ref<const std::string&>()));
      if (t.empty() || !seen.insert(t).second) continue;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<std::string> conversation_targets(const Json& doc, const std::string& channel) {
  std::vector<std::string> out;
  if (!doc.is_object()) return out;
  auto sessions = doc.find("sessions");
  if (sessions == doc.end() || !sessions->is_array()) return out;
  // For channel "qq" the key "agent:main:qq:direct:42" gives recipient "42". Sessions of another
  // agent or another kind do not match the prefix.
  const std::string prefix = "agent:main:" + channel + ":direct:";
  std::set<std::string> seen;
  for (const auto& s : *sessions) {
    // Stays empty for an entry without a text key, which then fails the prefix test. The view
    // points into doc, so nothing is copied until a recipient is cut out.
    std::string_view key;
    if (s.is_object()) {
      auto k = s.find("key");
      if (k != s.end() && k->is_string()) key = k->get_ref<const std::string&>();
    }
    if (!starts_with(key, prefix)) continue;
    std::string who(trim(key.substr(prefix.size())));
    if (who.empty() || !seen.insert(who).second) continue;
    out.push_back(std::move(who));
    if (out.size() >= kMaxTargetsPerSource) break;
  }
  return out;
}

Task<Result<std::vector<DeliveryChannelOption>>> list_available_delivery_channels_via(GatewayLink link) {
  // The own chat is listed whether or not it is configured, which is why the loop skips its id.
  // Ids without a display name are left out, and the rest keep the set's ascending order.
  std::vector<DeliveryChannelOption> out{{"tolva", "Tolva"}};
  auto configured = co_await read_configured_channels(link);
  if (!configured) co_return std::move(configured).take_error();
  for (const auto& id : *configured) {
    if (id == "tolva") continue;
    if (auto name = channel_display_name(id)) out.push_back({id, *name});
  }
  co_return out;
}

Task<Result<std::vector<DeliveryTarget>>> list_delivery_targets_via(GatewayLink link, std::string channel_arg) {
  const std::string channel = normalize_delivery_channel(std::string(trim(channel_arg)));
  // No channel, or the own chat, has no recipients to choose from; that is an empty list, not an
  // error.
  if (channel.empty() || channel == "tolva") co_return std::vector<DeliveryTarget>{};
  TargetMerger merged(channel);
  if (channel == "openclaw-weixin")
    merged.add(weixin_account_targets());
  else if (channel == "feishu")
    merged.add(feishu_allow_targets());
  else {
    const auto recent = co_await recent_conversation_targets(link, channel);
    merged.add(recent);
  }
  // Added last, so where a task repeats a recipient in another spelling, the primary source's
  // spelling is shown.
  const auto from_tasks = co_await task_targets(link, channel);
  merged.add(from_tasks);
  co_return merged.take();
}

Task<Result<std::vector<DeliveryChannelOption>>> list_available_delivery_channels() {
  co_return co_await list_available_delivery_channels_via(default_gateway_link());
}
Task<Result<std::vector<DeliveryTarget>>> list_delivery_targets(std::string channel) {
  co_return co_await list_delivery_targets_via(default_gateway_link(), std::move(channel));
}

}  // namespace tolva
