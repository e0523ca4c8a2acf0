#pragma once
// Every event the pages hear: its name, who sends it and the shape of its payload. The
// native side emits through these names; the build writes the table into the pages'
// contract (tools/contract), which generates the pages' event catalog from it, so a page
// that names an event the table does not hold fails where it imports the name.

#include <span>
#include <string_view>

#include "core/json.hpp"
#include "core/shape.hpp"

namespace tolva {

// Sent by the native side.
inline constexpr std::string_view kEventCharacterVisibility = "tolva:character-visibility";
inline constexpr std::string_view kEventMgntVisibility = "tolva:mgnt-visibility";
inline constexpr std::string_view kEventDragEnd = "tolva:drag-end";
inline constexpr std::string_view kEventThemeChange = "theme-change";
inline constexpr std::string_view kEventGatewayStarting = "tolva:gateway-starting";
inline constexpr std::string_view kEventGatewayStarted = "tolva:gateway-started";
inline constexpr std::string_view kEventInstallProgress = "install-progress";
inline constexpr std::string_view kEventWsConnecting = "tolva:ws-connecting";
inline constexpr std::string_view kEventWsConnected = "tolva:ws-connected";
inline constexpr std::string_view kEventWsDisconnected = "tolva:ws-disconnected";
inline constexpr std::string_view kEventHelloOk = "tolva:hello-ok";
inline constexpr std::string_view kEventAgentEvent = "tolva:agent-event";
inline constexpr std::string_view kEventChatEvent = "tolva:chat-event";
inline constexpr std::string_view kEventCronEvent = "tolva:cron-event";
inline constexpr std::string_view kEventSessionMessage = "tolva:session-message";
inline constexpr std::string_view kEventSessionsChanged = "tolva:sessions-changed";
inline constexpr std::string_view kEventApprovalRequested = "tolva:approval-requested";
inline constexpr std::string_view kEventApprovalResolved = "tolva:approval-resolved";
inline constexpr std::string_view kEventGatewayEvent = "tolva:gateway-event";
inline constexpr std::string_view kEventUserMessage = "tolva:user-message";
inline constexpr std::string_view kEventAiError = "tolva:ai-error";
// A gateway document rewritten as JSON, its JSON5 text kept aside: the panel takes the
// pending notices (take_json5_copy_notices) when it hears this and when it loads.
inline constexpr std::string_view kEventJson5CopyKept = "tolva:json5-copy-kept";

// Sent by one page to the other through the relay commands (or the page API's own emit);
// the native side only carries them.
inline constexpr std::string_view kEventUnreadSync = "tolva:unread-sync";
inline constexpr std::string_view kEventMainReadState = "tolva:main-read-state";
inline constexpr std::string_view kEventMgntReadState = "tolva:mgnt-read-state";
inline constexpr std::string_view kEventAiResponse = "tolva:ai-response";

enum class EventSender { Native, Pages };

struct EventRow {
  std::string_view name;
  EventSender sender;
  Json (*payload)(ShapeBook&);  // the payload's shape, for the contract only
};

// In the order above; "theme-change" is sent by the tray and relayed by the panel alike,
// and is listed once, as the native side's.
std::span<const EventRow> event_table();

}  // namespace tolva
