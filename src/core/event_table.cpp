/*
 * Lists the program's events, each with the side that sends it and a function that describes its
 * payload. Such a function returns the shape of a plain C++ type or has the ShapeBook record a
 * named set of fields. The rows name these functions without calling them, so a shape is made only
 * when a reader of the table calls one with its own book. event_table gives out a read-only view
 * of the rows.
 */
#include "core/event_table.hpp"

#include <cstdint>
#include <string>

namespace tolva {

namespace {

Json none(ShapeBook& b) { return shape_of<void>(b); }
// For payloads passed on as free JSON: a row using this tells a reader nothing about the fields
// inside.
Json any(ShapeBook& b) { return shape_of<Json>(b); }
Json flag(ShapeBook& b) { return shape_of<bool>(b); }
Json text(ShapeBook& b) { return shape_of<std::string>(b); }

// The records below are written by hand where they are sent (or by a page); their fields
// here are the ones those writers put in, in the same order.
Json install_progress(ShapeBook& b) {
  // Nothing here checks these fields against the code that writes the payload, so a field renamed
  // or retyped there has to be changed here by hand.
  return b.record("InstallProgress",
                  {field<std::string>("stage"), field<std::uint8_t>("percent"), field<std::string>("message")});
}
// The requested and the resolved event share this record, so a field added for one is described
// for both. Only the outer two fields are fixed; `payload` may be any JSON.
Json approval_event(ShapeBook& b) {
  return b.record("ApprovalEvent", {field<std::string>("kind"), field<Json>("payload")});
}
Json gateway_event_envelope(ShapeBook& b) {
  return b.record("GatewayEventEnvelope", {field<std::string>("event"), field<Json>("payload")});
}
Json user_message_event(ShapeBook& b) {
  return b.record("UserMessageEvent", {field<std::string>("id"), field<std::string>("text"), field<std::uint64_t>("ts"),
                                       field<std::string>("sessionKey")});
}
Json ai_error_event(ShapeBook& b) {
  return b.record("AiErrorEvent",
                  {field<std::string>("id"), field<std::string>("error"), field<std::string>("sessionKey")});
}
Json json5_copy_notice(ShapeBook& b) {
  return b.record("Json5CopyNotice", {field<std::string>("file"), field<std::string>("copy")});
}
Json unread_sync_event(ShapeBook& b) { return b.record("UnreadSyncEvent", {field<std::uint32_t>("count")}); }
Json main_read_state_event(ShapeBook& b) { return b.record("MainReadStateEvent", {field<bool>("read")}); }
// The field is `reading` here but `read` in the record above, so the two are not interchangeable.
Json mgnt_read_state_event(ShapeBook& b) { return b.record("MgntReadStateEvent", {field<bool>("reading")}); }

// The third entry is the payload itself, not a wrapper: the visibility events carry a bare boolean
// and the theme change a bare string, while `none` marks an event without a payload. A payload
// with a new set of fields needs its own function above.
constexpr EventRow kTable[] = {
    {kEventCharacterVisibility, EventSender::Native, flag},
    {kEventMgntVisibility, EventSender::Native, flag},
    {kEventDragEnd, EventSender::Native, none},
    {kEventThemeChange, EventSender::Native, text},
    {kEventGatewayStarting, EventSender::Native, none},
    {kEventGatewayStarted, EventSender::Native, none},
    {kEventInstallProgress, EventSender::Native, install_progress},
    {kEventWsConnecting, EventSender::Native, none},
    {kEventWsConnected, EventSender::Native, none},
    {kEventWsDisconnected, EventSender::Native, none},
    {kEventHelloOk, EventSender::Native, any},
    {kEventAgentEvent, EventSender::Native, any},
    {kEventChatEvent, EventSender::Native, any},
    {kEventCronEvent, EventSender::Native, any},
    {kEventSessionMessage, EventSender::Native, any},
    {kEventSessionsChanged, EventSender::Native, any},
    {kEventApprovalRequested, EventSender::Native, approval_event},
    {kEventApprovalResolved, EventSender::Native, approval_event},
    {kEventGatewayEvent, EventSender::Native, gateway_event_envelope},
    {kEventUserMessage, EventSender::Native, user_message_event},
    {kEventAiError, EventSender::Native, ai_error_event},
    {kEventJson5CopyKept, EventSender::Native, json5_copy_notice},
    {kEventUnreadSync, EventSender::Pages, unread_sync_event},
    {kEventMainReadState, EventSender::Pages, main_read_state_event},
    {kEventMgntReadState, EventSender::Pages, mgnt_read_state_event},
    // Sent by no page today; the character window still answers it.
    {kEventAiResponse, EventSender::Pages, any},
};

}  // namespace

// The span takes its length from the array, so a new row needs no change here, and the array's
// static storage keeps the view valid for as long as the program runs.
std::span<const EventRow> event_table() { return kTable; }

}  // namespace tolva
