/*
 * Turns chat commands into gateway requests. The *_via functions do the work on the client they
 * are given: each builds its JSON parameters, awaits one request and hands back its result. The
 * short functions at the end pass their arguments to these with the process-wide client. Sending a
 * message does more: it also tells the page about the message before the request goes out, and
 * about a failure afterwards.
 */
#include "session/chat.hpp"

#include "core/event_table.hpp"
#include <atomic>
#include <chrono>

#include "core/text.hpp"

namespace tolva {

namespace {

// Numbers the accepted messages of this process; never reset.
std::atomic<std::uint64_t> message_counter{0};

}  // namespace

std::uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The client and the event sink are held by reference across the wait for the reply, so both must
// outlive the task.
Task<Result<std::string>> send_message_via(WsClient& client, EventSink& app, std::string text,
                                           std::optional<std::string> session_key) {
  // The trimmed text is what is checked, announced and sent; text of blanks alone fails here,
  // before any event or request.
  const std::string message(trim(text));
  if (message.empty()) co_return fail("empty message");
  // Only an absent key becomes "main"; an empty one is passed on unchanged.
  const std::string key = session_key.value_or("main");

  const std::uint64_t accepted_at = now_millis();
  // The counter keeps ids apart when two messages fall in the same millisecond: at 1700000000000
  // they could be m_1700000000000_0 and m_1700000000000_1.
  const std::uint64_t number = message_counter.fetch_add(1);
  const std::string id = "m_" + std::to_string(accepted_at) + "_" + std::to_string(number);
  const std::uint64_t ts = now_millis();
  const std::string idempotency_key = new_request_id();

  // Emitted before the request, so that the page already knows this id when an error event names
  // it.
  OrderedJson announce = OrderedJson::object();
  announce["id"] = id;
  announce["text"] = message;
  announce["ts"] = ts;
  announce["sessionKey"] = key;
  (void)app.emit(kEventUserMessage, std::move(announce));

  Json params = Json::object();
  params["sessionKey"] = key;
  params["message"] = message;
  params["idempotencyKey"] = idempotency_key;
  auto sent = co_await client.request("chat.send", std::move(params));
  if (!sent) {
    // The event repeats the announced id and adds a prefix to the error text; the caller gets the
    // bare error.
    OrderedJson err = OrderedJson::object();
    err["id"] = id;
    err["error"] = "发送失败: " + sent.error();
    err["sessionKey"] = key;
    (void)app.emit(kEventAiError, std::move(err));
    co_return fail(sent.error());
  }
  // The caller receives the key sent to the gateway, not the "m_" id the page was given.
  co_return idempotency_key;
}

// Parameters are built before the request: they go out as untyped objects, keys sorted.
Task<Result<Json>> abort_chat_via(WsClient& client, std::string session_key, std::string run_id) {
  Json params = Json::object();
  params["sessionKey"] = std::move(session_key);
  params["runId"] = std::move(run_id);
  co_return co_await client.request("chat.abort", std::move(params));
}

Task<Result<Json>> load_chat_history_via(WsClient& client, std::string session_key,
                                         std::optional<std::uint32_t> limit) {
  Json params = Json::object();
  params["sessionKey"] = std::move(session_key);
  // Only an absent limit becomes 50; an explicit 0 is sent as 0.
  params["limit"] = limit.value_or(50);
  co_return co_await client.request("chat.history", std::move(params));
}

Task<Result<Json>> list_sessions_via(WsClient& client) {
  Json params = Json::object();
  params["limit"] = 100;
  params["includeDerivedTitles"] = true;
  params["includeLastMessage"] = true;
  co_return co_await client.request("sessions.list", std::move(params));
}

Task<Result<Json>> reset_session_via(WsClient& client, std::string session_key) {
  Json params = Json::object();
  // This request names the session "key", where the chat requests use "sessionKey".
  params["key"] = std::move(session_key);
  params["reason"] = "reset";
  co_return co_await client.request("sessions.reset", std::move(params));
}

Task<Result<Json>> list_agents_via(WsClient& client) {
  co_return co_await client.request("agents.list", Json::object());
}

Task<Result<std::string>> send_message(EventSink& events, std::string text, std::optional<std::string> session_key) {
  co_return co_await send_message_via(ws_client(), events, std::move(text), std::move(session_key));
}

Task<Result<Json>> abort_chat(std::string session_key, std::string run_id) {
  co_return co_await abort_chat_via(ws_client(), std::move(session_key), std::move(run_id));
}

Task<Result<Json>> load_chat_history(std::string session_key, std::optional<std::uint32_t> limit) {
  co_return co_await load_chat_history_via(ws_client(), std::move(session_key), limit);
}

Task<Result<Json>> list_sessions() { co_return co_await list_sessions_via(ws_client()); }

Task<Result<Json>> reset_session(std::string session_key) {
  co_return co_await reset_session_via(ws_client(), std::move(session_key));
}

Task<Result<Json>> list_agents() { co_return co_await list_agents_via(ws_client()); }

}  // namespace tolva
