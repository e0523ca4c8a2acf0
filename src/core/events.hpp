#pragma once
// Named events: to every window's page and to the program's own listeners. Bodies that
// report progress or state take an EventSink; the shells implement it, and the pages are
// reached through the one hook a backend provides.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

using EventHandler = std::function<void(const OrderedJson& payload)>;
using ListenerId = std::uint64_t;

// Letters, digits, "-", "/", ":" and "_" only, and not empty.
bool is_valid_event_name(std::string_view name);

class EventSink {
 public:
  virtual ~EventSink() = default;

  // Delivered to the pages first, then to the listeners of that name, on the calling
  // thread. A name outside the rule fails with "only alphanumeric, '-', '/', ':', '_'
  // permitted for event names: {name}" and nothing is delivered. Payloads are ordered
  // JSON so that records keep their declared field order.
  Result<void> emit(std::string_view name, const OrderedJson& payload);
  // A null payload.
  Result<void> emit(std::string_view name);

  // For a burst of events from one source: as emit(), except that the backend may hold the
  // pages' copy back and deliver it together with the ones after it, in the same order,
  // at the next flush_deferred() from the same source. The listeners hear it at once.
  // `payload_text`, when not empty, is the payload as compact JSON text, for a backend
  // that sends text: a caller that has written it out already saves it a second time.
  Result<void> emit_deferred(std::string_view name, const OrderedJson& payload, std::string_view payload_text = {});
  // Sends on whatever emit_deferred() held back; the source calls it when its burst ends.
  void flush_deferred();

  ListenerId listen(std::string_view name, EventHandler handler);
  void unlisten(ListenerId id);
  std::size_t listener_count(std::string_view name);

 protected:
  // The backend's delivery to the pages; the name has been checked.
  virtual void deliver_to_pages(std::string_view name, const OrderedJson& payload) = 0;
  // A delivery that may wait for flush_pages(); a backend that does not batch delivers it
  // at once.
  virtual void deliver_to_pages_deferred(std::string_view name, const OrderedJson& payload,
                                         std::string_view payload_text) {
    (void)payload_text;
    deliver_to_pages(name, payload);
  }
  virtual void flush_pages() {}

 private:
  Result<void> emit_with(std::string_view name, const OrderedJson& payload, bool deferred, std::string_view text);

  std::mutex listeners_mu_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> listeners_;
  ListenerId next_listener_ = 1;
};

}  // namespace tolva
