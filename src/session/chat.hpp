#pragma once
// Chat and sessions: one gateway request per command, sent over the WebSocket session.
// Chat has no fall-back: without a session the command fails with the request's error.

#include <cstdint>
#include <optional>
#include <string>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "session/ws_client.hpp"

namespace tolva {

// Milliseconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t now_millis();

// The bodies, with the client and the handle for the page events given.
Task<Result<std::string>> send_message_via(WsClient& client, EventSink& events, std::string text,
                                           std::optional<std::string> session_key);
Task<Result<Json>> abort_chat_via(WsClient& client, std::string session_key, std::string run_id);
Task<Result<Json>> load_chat_history_via(WsClient& client, std::string session_key, std::optional<std::uint32_t> limit);
Task<Result<Json>> list_sessions_via(WsClient& client);
Task<Result<Json>> reset_session_via(WsClient& client, std::string session_key);
Task<Result<Json>> list_agents_via(WsClient& client);

// Commands, on the process-wide client.
Task<Result<std::string>> send_message(EventSink& events, std::string text, std::optional<std::string> session_key);
Task<Result<Json>> abort_chat(std::string session_key, std::string run_id);
Task<Result<Json>> load_chat_history(std::string session_key, std::optional<std::uint32_t> limit);
Task<Result<Json>> list_sessions();
Task<Result<Json>> reset_session(std::string session_key);
Task<Result<Json>> list_agents();

}  // namespace tolva
