#pragma once
// Which messaging channels the gateway has set up, read from its configuration (and, when
// no configuration says anything, from its command-line tool), with the two tables that
// name channels.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/gateway_link.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

// A key of the configuration's channel map, a plug-in id or a key of the tool's channel
// list, as a channel id ("feishu", "openclaw-weixin", "dingtalk", "qq", "tolva").
std::optional<std::string> channel_id_from_key(std::string_view key);
// The name the user sees for a channel id.
std::optional<std::string> channel_display_name(std::string_view id);

// Channel ids in ascending byte order (std::set keeps that order).
using ConfiguredChannels = std::set<std::string>;

// The set one configuration document gives (channel map, then plug-ins).
ConfiguredChannels channels_in_config(const Json& config);
// The set the tool's "channels list --json" output gives.
ConfiguredChannels channels_in_cli_list(const Json& list);

// The first configuration candidate that names a channel wins; then the tool. Fails, with a
// text for the user, only when it has to ask the tool and the tool's list cannot be read:
// a list not read says nothing of which channels are set up.
Task<Result<ConfiguredChannels>> read_configured_channels(const GatewayLink& link);
// The text of a channel list whose run could not be had (out of time, or not started), from
// the run's error: a Chinese sentence, the run's own words below it.
std::string channel_list_unread_text(const Error& run);

struct ChannelStatus {
  std::string id;
  bool configured = false;
};
void to_json(OrderedJson& j, const ChannelStatus& s);
template <>
struct Shape<ChannelStatus> {
  static Json describe(ShapeBook& b) {
    return b.record("ChannelStatus", {field<std::string>("id"), field<bool>("configured")});
  }
};

Task<Result<std::vector<ChannelStatus>>> get_channels_status_via(GatewayLink link);
Task<Result<std::vector<ChannelStatus>>> get_channels_status();

}  // namespace tolva
