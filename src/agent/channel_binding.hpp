#pragma once
// Whether the gateway's configuration has a channel yet, and the reset that removes what an
// earlier installation of a channel left there, so its installer starts clean.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fs = std::filesystem;

// "openclaw-lark" for "feishu", "openclaw-weixin" for "wechat"; nothing for other texts.
std::optional<std::string> channel_plugin_id(std::string_view channel);

// <configuration folder>/extensions/<plug-in id>; nothing without a folder.
std::optional<fs::path> channel_extension_dir(const std::optional<fs::path>& config_dir, std::string_view plugin_id);

// Whether "/channels" has a member named as the channel or as its plug-in id.
bool config_has_channel(const Json& doc, std::string_view channel);
// Removes the channel's and its plug-in's members from "/plugins/allow", "/plugins/entries",
// "/plugins/installs" and "/channels"; places of another type are passed over.
void remove_channel_from_config(Json& doc, std::string_view channel, std::string_view plugin_id);

// Finding the gateway's tool, injectable for tests.
struct ChannelConfigLookup {
  std::function<std::optional<std::string>()> find_cli;
};
ChannelConfigLookup default_channel_config_lookup();

Task<Result<bool>> check_channel_bound_via(ChannelConfigLookup lookup, std::string channel);
Task<Result<void>> reset_channel_plugin(ChannelConfigLookup lookup, std::string channel);

Task<Result<bool>> check_channel_bound(std::string channel);
Task<Result<void>> reset_channel_install(std::string channel);
Task<Result<void>> reset_feishu_install();

}  // namespace tolva
