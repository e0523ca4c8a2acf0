#pragma once
// Where a scheduled task can deliver its result: the channels to choose from and the known
// recipients of one channel. Only reads; every source of recipients that fails is left out
// silently, while a channel list that could not be read fails the channel choice, which
// would otherwise offer the application's own chat as if nothing else were set up.

#include <string>
#include <string_view>
#include <vector>

#include "agent/gateway_link.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

struct DeliveryChannelOption {
  std::string id;
  std::string name;
};
void to_json(OrderedJson& j, const DeliveryChannelOption& o);
template <>
struct Shape<DeliveryChannelOption> {
  static Json describe(ShapeBook& b) {
    return b.record("DeliveryChannelOption", {field<std::string>("id"), field<std::string>("name")});
  }
};

struct DeliveryTarget {
  std::string id;
  std::string name;
};
void to_json(OrderedJson& j, const DeliveryTarget& t);
template <>
struct Shape<DeliveryTarget> {
  static Json describe(ShapeBook& b) {
    return b.record("DeliveryTarget", {field<std::string>("id"), field<std::string>("name")});
  }
};

// The text by which two recipients of one channel count as the same.
std::string delivery_target_key(std::string_view channel, std::string_view recipient);
// WeChat recipients of the plug-in's account files.
std::vector<std::string> weixin_account_targets();
// Feishu recipients of the configuration's two allow lists.
std::vector<std::string> feishu_allow_targets();
// Recipients of direct conversations on `channel` in a "sessions" document, at most 30.
std::vector<std::string> conversation_targets(const Json& doc, const std::string& channel);

Task<Result<std::vector<DeliveryChannelOption>>> list_available_delivery_channels_via(GatewayLink link);
Task<Result<std::vector<DeliveryTarget>>> list_delivery_targets_via(GatewayLink link, std::string channel);

Task<Result<std::vector<DeliveryChannelOption>>> list_available_delivery_channels();
Task<Result<std::vector<DeliveryTarget>>> list_delivery_targets(std::string channel);

}  // namespace tolva
