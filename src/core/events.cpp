#include "core/events.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/event_table.hpp"
#include "core/secrets.hpp"

namespace tolva {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> EventSink::emit(std::string_view name, const OrderedJson& payload) {
  return emit_with(name, payload, false, {});
}

Result<void> EventSink::emit_deferred(std::string_view name, const OrderedJson& payload,
                                      std::string_view payload_text) {
  return emit_with(name, payload, true, payload_text);
}

void EventSink::flush_deferred() { flush_pages(); }

namespace {

// The conversation as the gateway streams it, and what one page hands the other: the
// user's own data, which the pages show and keep as it is (a key pasted into a chat stays
// in the chat). These are also the busiest events: they pass without a look.
bool carries_own_data(std::string_view name) {
  for (std::string_view n :
       {kEventChatEvent, kEventAgentEvent, kEventSessionMessage, kEventSessionsChanged, kEventUserMessage})
    if (name == n) return true;
  for (const auto& row : event_table())
    if (row.name == name) return row.sender == EventSender::Pages;
  // A name outside the table is some page's own (the page API emits through here too).
  return true;
}

}  // namespace

Result<void> EventSink::emit_with(std::string_view name, const OrderedJson& payload, bool deferred,
                                  std::string_view text) {
  if (!is_valid_event_name(name)) {
    return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
  }
  // The pages' copy of every other event leaves through the outgoing filter: it carries
  // the gateway's and the tools' words (errors, progress, status).
  std::optional<OrderedJson> clean;
  if (!carries_own_data(name) && outgoing_json_needs_filter(payload)) {
    clean = payload;
    filter_outgoing_json(*clean);
    text = {};  // written before the filter
  }
  const OrderedJson& out = clean ? *clean : payload;
  if (deferred)
    deliver_to_pages_deferred(name, out, text);
  else
    deliver_to_pages(name, out);
  // Handlers run outside the lock: one may listen or unlisten.
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lk(listeners_mu_);
    for (auto& [_, l] : listeners_) {
      if (l.first == name) handlers.push_back(l.second);
    }
  }
  for (auto& h : handlers) h(payload);
  return {};
}

Result<void> EventSink::emit(std::string_view name) { return emit(name, OrderedJson(nullptr)); }

ListenerId EventSink::listen(std::string_view name, EventHandler handler) {
  std::lock_guard lk(listeners_mu_);
  auto id = next_listener_++;
  listeners_[id] = {std::string(name), std::move(handler)};
  return id;
}

std::size_t EventSink::listener_count(std::string_view name) {
  std::lock_guard lk(listeners_mu_);
  return static_cast<std::size_t>(
      std::count_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.second.first == name; }));
}

void EventSink::unlisten(ListenerId id) {
  std::lock_guard lk(listeners_mu_);
  listeners_.erase(id);
}

}  // namespace tolva
