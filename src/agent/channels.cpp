/*
 * Works out which channels the gateway has configured and reports four of them to the page in a
 * fixed order. Configuration files are tried first, from the environment variable, the tool's own
 * answer and the local lookup, and the first that yields a non-empty set wins. If none does, the
 * tool itself is run to list its channels, within what remains of one shared time limit. Keys from
 * files and from the tool pass through channel_id_from_key, so both produce ids the status step
 * can look up.
 */
#include "agent/channels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/files.hpp"
#include "core/text.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway/config_path.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

const Json* at_pointer(const Json& doc, const char* pointer) {
  const Json::json_pointer p(pointer);
  return doc.contains(p) ? &doc.at(p) : nullptr;
}

constexpr const char* kChannelListUnread = "通道列表未能读取";

// Null, {} and [] mean not configured. Other values count, even false, 0 or an empty string.
bool counts(const Json& v) {
  if (v.is_null()) return false;
  if ((v.is_array() || v.is_object()) && v.empty()) return false;
  return true;
}

}  // namespace

// Folds several spellings into one id, so a channel found under two names enters the set once. The
// match is exact and case-sensitive. WeChat's id is "openclaw-weixin", not "wechat", which is why
// get_channels_status_via pairs the two.
std::optional<std::string> channel_id_from_key(std::string_view key) {
  if (key == "qq" || key == "openclaw-qq") return "qq";
  if (key == "lark" || key == "feishu" || key == "openclaw-lark") return "feishu";
  if (key == "wechat" || key == "weixin" || key == "openclaw-weixin") return "openclaw-weixin";
  if (key == "dingtalk" || key == "openclaw-dingtalk") return "dingtalk";
  if (key == "tolva") return "tolva";
  return std::nullopt;
}

std::optional<std::string> channel_display_name(std::string_view id) {
  if (id == "qq") return "QQ";
  if (id == "feishu") return "飞书";
  if (id == "wechat" || id == "openclaw-weixin") return "微信";
  if (id == "dingtalk") return "钉钉";
  if (id == "tolva") return "Tolva";
  return std::nullopt;
}

// Unites two kinds of evidence: members of "/channels" that hold something, and plug-ins that are
// switched on. Keys without a known id are passed over.
ConfiguredChannels channels_in_config(const Json& config) {
  ConfiguredChannels set;
  if (const Json* channels = at_pointer(config, "/channels"); channels && channels->is_object()) {
    for (auto it = channels->begin(); it != channels->end(); ++it)
      if (counts(it.value()))
        if (auto id = channel_id_from_key(it.key())) set.insert(*id);
  }
  const Json* entries = at_pointer(config, "/plugins/entries");
  const Json* installs = at_pointer(config, "/plugins/installs");
  const Json* allow = at_pointer(config, "/plugins/allow");
  // A value of the wrong type is treated as absent, so the loop below needs just a null test
  // before using each one.
  if (entries && !entries->is_object()) entries = nullptr;
  if (installs && !installs->is_object()) installs = nullptr;
  if (allow && !allow->is_array()) allow = nullptr;
  for (const char* plugin : {"openclaw-lark", "openclaw-weixin", "openclaw-dingtalk", "openclaw-qq", "tolva"}) {
    bool on = false;
    if (entries) {
      auto e = entries->find(plugin);
      if (e != entries->end() && e->is_object()) {
        auto en = e->find("enabled");
        // The boolean true is required; the text "true", the number 1 or a missing member does not
        // switch the plug-in on here.
        on = en != e->end() && en->is_boolean() && en->get<bool>();
      }
    }
    // The second route, tried when the entries did not switch the plug-in on: it must be installed
    // and also named in the allow list. Either one alone is not enough.
    if (!on && installs && installs->contains(plugin) && allow && !allow->empty()) {
      for (const auto& a : *allow)
        if (a.is_string() && a.get_ref<const std::string&>() == plugin) on = true;
    }
    if (on)
      if (auto id = channel_id_from_key(plugin)) set.insert(*id);
  }
  return set;
}

// A channel counts when its value under "/chat" is a non-empty array: {"chat": {"feishu":
// ["main"], "qq": []}} gives just "feishu".
ConfiguredChannels channels_in_cli_list(const Json& list) {
  ConfiguredChannels set;
  const Json* chat = at_pointer(list, "/chat");
  if (!chat || !chat->is_object()) return set;
  for (auto it = chat->begin(); it != chat->end(); ++it)
    if (it.value().is_array() && !it.value().empty())
      if (auto id = channel_id_from_key(it.key())) set.insert(*id);
  return set;
}

Task<Result<ConfiguredChannels>> read_configured_channels(const GatewayLink& link) {
  // One time limit for the whole read: the configuration path's ask and the list share it,
  // so a page that waits on the list waits at most the limit of one run.
  const auto deadline = std::chrono::steady_clock::now() + link.cli_timeout;
  const auto bin = link.find_cli();
  std::vector<std::string> candidates;
  // A value that is not UTF-8 or is blank after trimming adds no candidate, and the search goes on
  // with the next source.
  if (const char* env = std::getenv("OPENCLAW_CONFIG_PATH"); env && is_valid_utf8(env)) {
    auto t = trim(env);
    if (!t.empty()) candidates.emplace_back(t);
  }
  if (bin)
    if (auto reported = co_await tool_config_path(*bin)) candidates.push_back(path_text(*reported));
  if (auto file = openclaw_config_file()) candidates.push_back(path_text(*file));

  // An unreadable or unparsable candidate is skipped, and so is one that names no known channel:
  // an empty set from a file does not settle the question while other sources remain.
  for (const auto& c : candidates) {
    auto bytes = read_file(c);
    if (!bytes) continue;
    auto doc = parse_openclaw_text(*bytes);
    if (!doc) continue;
    auto set = channels_in_config(*doc);
    if (!set.empty()) co_return set;
  }

  // Without a tool there is nobody left to ask, so the answer is an empty set and not an error.
  if (!bin) co_return ConfiguredChannels{};
  std::vector<std::string> args{"channels", "list", "--json"};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // With a limit of 10 s and 3 s already spent, the list gets 7000 ms. Once the deadline has
  // passed, left is zero or negative, and the lower bound of 1 ms keeps the limit positive.
  auto run = co_await run_openclaw_tool(*bin, std::move(args), std::max(left, std::chrono::milliseconds(1)));
  // The error kind is passed on beside the text, so a caller can still tell a timeout from a
  // failed start.
  if (!run) co_return fail(run.error_kind(), channel_list_unread_text(Error{run.error(), run.error_kind()}));
  if (!run->success()) co_return fail(tool_fault_text(kChannelListUnread, ToolFault::Failed, cli_error_text(run->err)));
  auto doc = parse_json(utf8_lossy(run->out));
  if (!doc) co_return fail(ErrorKind::Parse, tool_fault_text(kChannelListUnread, ToolFault::NotJson));
  co_return channels_in_cli_list(*doc);
}

std::string channel_list_unread_text(const Error& run) {
  // A timeout gets its own wording and leaves out run.text; other kinds are reported as a tool
  // that did not start, with that text as the detail.
  if (run.kind == ErrorKind::TimedOut) return std::string(kChannelListUnread) + "：命令行工具没有及时回答";
  return tool_fault_text(kChannelListUnread, ToolFault::NotStarted, run.text);
}

void to_json(OrderedJson& j, const ChannelStatus& s) {
  j = OrderedJson::object();
  j["id"] = s.id;
  j["configured"] = s.configured;
}

Task<Result<std::vector<ChannelStatus>>> get_channels_status_via(GatewayLink link) {
  auto set = co_await read_configured_channels(link);
  // A failed read is passed on as an error, so the page can tell it from four channels that are
  // not configured.
  if (!set) co_return std::move(set).take_error();
  std::vector<ChannelStatus> out;
  // Each pair holds the id the page knows and the id used in the set; they differ for WeChat
  // alone.
  for (auto [page_id, channel] : {std::pair{"feishu", "feishu"}, std::pair{"wechat", "openclaw-weixin"},
                                  std::pair{"dingtalk", "dingtalk"}, std::pair{"qq", "qq"}})
    out.push_back({page_id, set->count(channel) > 0});
  co_return out;
}

Task<Result<std::vector<ChannelStatus>>> get_channels_status() {
  co_return co_await get_channels_status_via(default_gateway_link());
}

}  // namespace tolva
