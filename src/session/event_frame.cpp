/*
 * Reads one gateway frame with simdjson in a single pass over its top-level members, and gives
 * nothing as soon as it meets something it leaves to the general reader. Known members are
 * converted into the frame, payload and error through build_sorted_json; unknown ones are only
 * walked by acceptable, so that both paths refuse the same input. A null member counts as absent.
 */
#include "session/event_frame.hpp"

#include "session/log_redaction.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fast_json.hpp"

namespace tolva {

namespace {

using fast_json_detail::kMaxDepth;

// What build_sorted_json() would take, without building it: members that are not read.
bool acceptable(simdjson::dom::element e, std::size_t depth) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT:
      // Checked before the children are visited, so even an empty container at the limit is
      // refused and the recursion stays bounded.
      if (depth >= kMaxDepth) return false;
      for (auto field : simdjson::dom::object(e))
        if (!acceptable(field.value, depth + 1)) return false;
      return true;
    case element_type::ARRAY:
      if (depth >= kMaxDepth) return false;
      for (auto v : simdjson::dom::array(e))
        if (!acceptable(v, depth + 1)) return false;
      return true;
    case element_type::DOUBLE: {
      double d = double(e);
      // -0.0 equals 0, so only the sign bit tells it apart: 0.0 passes, -0.0 does not.
      return !(d == 0 && std::signbit(d));
    }
    default: return true;
  }
}

// A text member, absent or null as nothing; false for any other kind.
bool text_member(simdjson::dom::element v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  std::string_view s;
  if (v.get_string().get(s)) return false;
  // Copied because the view points into the parser's own buffer, which its next parse reuses.
  out = std::string(s);
  return true;
}

}  // namespace

std::optional<FastFrame> read_frame_fast(simdjson::dom::parser& parser, std::string_view text, bool padded) {
  simdjson::dom::element root;
  if (parse_mending_surrogates(parser, text, padded, root)) return std::nullopt;
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return std::nullopt;

  FastFrame f;
  // These views stay valid because the parser is not used again within this call.
  std::vector<std::string_view> seen;
  for (auto field : obj) {
    // A member given twice is the general reader's error to report.
    if (std::find(seen.begin(), seen.end(), field.key) != seen.end()) return std::nullopt;
    seen.push_back(field.key);
    const std::string_view key = field.key;
    const simdjson::dom::element v = field.value;
    if (key == "type") {
      if (!text_member(v, f.type)) return std::nullopt;
    } else if (key == "id") {
      if (!text_member(v, f.id)) return std::nullopt;
    } else if (key == "event") {
      if (!text_member(v, f.event)) return std::nullopt;
    } else if (key == "ok") {
      if (v.is_null()) continue;
      bool b;
      if (v.get_bool().get(b)) return std::nullopt;
      f.ok = b;
    } else if (key == "seq") {
      if (v.is_null()) continue;
      // simdjson reports integers that fit a signed 64-bit value as INT64 and only larger ones as
      // UINT64, so 7 takes the second branch and 9223372036854775808 the first; -1 and 1.0 are
      // refused.
      if (v.type() == simdjson::dom::element_type::UINT64) {
        f.seq = std::uint64_t(v);
      } else if (v.type() == simdjson::dom::element_type::INT64 && int64_t(v) >= 0) {
        f.seq = static_cast<std::uint64_t>(int64_t(v));
      } else {
        return std::nullopt;
      }
    } else if (key == "payload") {
      if (v.is_null()) continue;
      OrderedJson p;
      std::string text;
      // For a string, the two extra bytes hold the quotes; escapes may still make the text grow.
      text.reserve(v.type() == simdjson::dom::element_type::STRING ? std::string_view(v).size() + 2 : 64);
      auto note_secret = [&f](std::string_view k) {
        // Once one secret name has been seen the flag stays set, and later keys skip the check.
        if (!f.secret_names && is_secret_name(k)) f.secret_names = true;
      };
      // Depth starts at 1 because the value already sits inside the root object.
      if (!build_sorted_json(v, p, 1, &text, note_secret)) return std::nullopt;
      f.payload = std::move(p);
      f.payload_text = std::move(text);
    } else if (key == "error") {
      if (v.is_null()) continue;
      OrderedJson e;
      if (!build_sorted_json(v, e, 1, nullptr, [](std::string_view) {})) return std::nullopt;
      f.error = std::move(e);
    } else {
      // Other members are not read, but they must be what the general reader accepts.
      if (!acceptable(v, 1)) return std::nullopt;
    }
  }
  return f;
}

}  // namespace tolva
