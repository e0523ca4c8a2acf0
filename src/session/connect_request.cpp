/*
 * Builds the handshake request from the inside out, client description first, then parameters,
 * then the envelope; only the two ids, the token and the version vary between calls.
 */
#include "session/connect_request.hpp"

namespace tolva {

Json connect_request(std::string_view connect_id, std::string_view instance_id, std::string_view token,
                     std::string_view client_version) {
  Json client = Json::object();
  client["displayName"] = "Tolva Desktop";
  client["id"] = "openclaw-control-ui";
  client["instanceId"] = instance_id;
  client["mode"] = "webchat";
  client["platform"] = "linux";
  client["version"] = client_version;

  Json params = Json::object();
  params["auth"] = Json{{"token", token}};
  params["caps"] = Json::array({"tool-events"});
  params["client"] = std::move(client);
  // Both bounds are 3, so the offered range holds a single protocol version.
  params["maxProtocol"] = 3;
  params["minProtocol"] = 3;
  params["role"] = "operator";
  params["scopes"] = Json::array({"operator.admin", "operator.read", "operator.write", "operator.approvals"});

  Json req = Json::object();
  // The caller chooses this id, so it can recognise the reply.
  req["id"] = connect_id;
  req["method"] = "connect";
  req["params"] = std::move(params);
  req["type"] = "req";
  return req;
}

}  // namespace tolva
