#pragma once
// One session with the gateway, as the connect loop runs it: TCP connect, upgrade,
// challenge / connect / hello-ok, publish, then the read loop that hands responses to
// their requests and events to the pages, until the connection ends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "core/json.hpp"
#include "session/ws_client.hpp"

namespace tolva {

// Runs one session to its end with `token`: nothing for a normal end (the read loop
// ended), else why it could not be opened. On return a shutdown no longer reaches it, and
// the caller withdraws what it published.
Task<std::optional<std::string>> run_gateway_session(std::shared_ptr<WsClientState> state, std::string token);

// Events to the pages. The handle's lock is held for the emit, so a connect_gateway that
// replaces the handle waits for it.
void emit_null(WsClientState& s, std::string_view name);
void emit_value(WsClientState& s, std::string_view name, OrderedJson payload);

}  // namespace tolva
