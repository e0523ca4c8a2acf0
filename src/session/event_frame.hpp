#pragma once
// The read loop's reader of gateway frames. A busy session brings tens of thousands of
// small event frames a second, so each is parsed once, in place, and its payload is built
// straight into the form the pages are given: OrderedJson whose objects hold their members
// in the order Json keeps them (ascending bytes, a repeated member's last value), so the
// pages see exactly what the general reader would have produced, with no copy in between.
// Whatever the fast reader cannot judge alone (a malformed frame, a member of the wrong
// type, a number only the general reader reads) it leaves to parse_incoming_frame, so that
// errors and edge cases are the general reader's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/json.hpp"

namespace tolva {

struct FastFrame {
  std::optional<std::string> type;
  std::optional<std::string> id;
  std::optional<bool> ok;
  std::optional<OrderedJson> payload;
  // The payload's compact text, as compact() writes it; set with the payload.
  std::string payload_text;
  // Some member of the payload is named for a credential (is_secret_name).
  bool secret_names = false;
  std::optional<OrderedJson> error;
  std::optional<std::string> event;
  std::optional<std::uint64_t> seq;
};

// `padded`: at least simdjson::SIMDJSON_PADDING readable bytes follow the text, so it can
// be parsed where it is. Nothing when the general reader must decide.
std::optional<FastFrame> read_frame_fast(simdjson::dom::parser& parser, std::string_view text, bool padded);

}  // namespace tolva
