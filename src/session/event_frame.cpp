#include "session/event_frame.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tolva {

namespace {

// As the general reader: deeper documents are refused (it gives the error).
constexpr std::size_t kMaxDepth = 128;

bool build(simdjson::dom::element e, OrderedJson& out, std::size_t depth) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      if (depth >= kMaxDepth) return false;
      struct Member {
        std::string_view key;
        simdjson::dom::element value;
      };
      std::vector<Member> members;
      for (auto field : simdjson::dom::object(e)) members.push_back({field.key, field.value});
      // Byte order, as Json's map keeps them; among equal keys the last one given counts.
      std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
      out = OrderedJson::object();
      auto& obj = out.get_ref<OrderedJson::object_t&>();
      obj.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        obj.emplace_back(std::string(members[i].key), OrderedJson());
        if (!build(members[i].value, obj.back().second, depth + 1)) return false;
      }
      return true;
    }
    case element_type::ARRAY: {
      if (depth >= kMaxDepth) return false;
      out = OrderedJson::array();
      auto& arr = out.get_ref<OrderedJson::array_t&>();
      for (auto v : simdjson::dom::array(e)) {
        arr.emplace_back();
        if (!build(v, arr.back(), depth + 1)) return false;
      }
      return true;
    }
    case element_type::STRING:
      out = std::string(std::string_view(e));
      return true;
    case element_type::INT64: {
      // Non-negative integers come out unsigned, as the general reader gives them.
      std::int64_t v = int64_t(e);
      if (v >= 0)
        out = static_cast<std::uint64_t>(v);
      else
        out = v;
      return true;
    }
    case element_type::UINT64:
      out = std::uint64_t(e);
      return true;
    case element_type::DOUBLE: {
      double d = double(e);
      // "-0" is an integer to the general reader; only it can tell.
      if (d == 0 && std::signbit(d)) return false;
      out = d;
      return true;
    }
    case element_type::BOOL:
      out = bool(e);
      return true;
    case element_type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

// What build() would take, without building it: members that are not read.
bool acceptable(simdjson::dom::element e, std::size_t depth) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT:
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
      return !(d == 0 && std::signbit(d));
    }
    default:
      return true;
  }
}

// A text member, absent or null as nothing; false for any other kind.
bool text_member(simdjson::dom::element v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out = std::string(s);
  return true;
}

}  // namespace

std::optional<FastFrame> read_frame_fast(simdjson::dom::parser& parser, std::string_view text, bool padded) {
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), !padded).get(root)) return std::nullopt;
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return std::nullopt;

  FastFrame f;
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
      if (!build(v, p, 1)) return std::nullopt;
      f.payload = std::move(p);
    } else if (key == "error") {
      if (v.is_null()) continue;
      OrderedJson e;
      if (!build(v, e, 1)) return std::nullopt;
      f.error = std::move(e);
    } else {
      // Other members are not read, but they must be what the general reader accepts.
      if (!acceptable(v, 1)) return std::nullopt;
    }
  }
  return f;
}

}  // namespace tolva
