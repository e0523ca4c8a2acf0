#include "session/event_frame.hpp"

#include "session/connect_loop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace tolva {

namespace {

// As the general reader: deeper documents are refused (it gives the error).
constexpr std::size_t kMaxDepth = 128;

template <class N>
void append_number(std::string& out, N v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Builds the value and writes its compact text alongside, exactly as compact() would write
// the built value, so the text need not be made again from the tree.
bool build(simdjson::dom::element e, OrderedJson& out, std::size_t depth, std::string& text, bool& secret_names) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      if (depth >= kMaxDepth) return false;
      struct Member {
        std::string_view key;
        simdjson::dom::element value;
      };
      boost::container::small_vector<Member, 16> members;
      for (auto field : simdjson::dom::object(e)) members.push_back({field.key, field.value});
      // Byte order, as Json's map keeps them; among equal keys the last one given counts.
      // A few members are sorted in place (stable, without the buffer a stable sort
      // allocates); many by the library's sort.
      auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
      if (members.size() <= 32) {
        for (std::size_t i = 1; i < members.size(); ++i) {
          Member m = members[i];
          std::size_t j = i;
          for (; j > 0 && by_key(m, members[j - 1]); --j) members[j] = members[j - 1];
          members[j] = m;
        }
      } else {
        std::stable_sort(members.begin(), members.end(), by_key);
      }
      out = OrderedJson::object();
      auto& obj = out.get_ref<OrderedJson::object_t&>();
      obj.reserve(members.size());
      text.push_back('{');
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (!first) text.push_back(',');
        first = false;
        append_json_string(text, members[i].key);
        text.push_back(':');
        obj.emplace_back(std::string(members[i].key), OrderedJson());
        if (!secret_names && is_secret_name(members[i].key)) secret_names = true;
        if (!build(members[i].value, obj.back().second, depth + 1, text, secret_names)) return false;
      }
      text.push_back('}');
      return true;
    }
    case element_type::ARRAY: {
      if (depth >= kMaxDepth) return false;
      out = OrderedJson::array();
      auto& arr = out.get_ref<OrderedJson::array_t&>();
      text.push_back('[');
      for (auto v : simdjson::dom::array(e)) {
        if (!arr.empty()) text.push_back(',');
        arr.emplace_back();
        if (!build(v, arr.back(), depth + 1, text, secret_names)) return false;
      }
      text.push_back(']');
      return true;
    }
    case element_type::STRING: {
      const std::string_view v(e);
      append_json_string(text, v);
      out = std::string(v);
      return true;
    }
    case element_type::INT64: {
      // Non-negative integers come out unsigned, as the general reader gives them.
      std::int64_t v = int64_t(e);
      append_number(text, v);
      if (v >= 0)
        out = static_cast<std::uint64_t>(v);
      else
        out = v;
      return true;
    }
    case element_type::UINT64: {
      const std::uint64_t v(e);
      append_number(text, v);
      out = v;
      return true;
    }
    case element_type::DOUBLE: {
      double d = double(e);
      // "-0" is an integer to the general reader; only it can tell.
      if (d == 0 && std::signbit(d)) return false;
      out = d;
      // Json's own shortest form of the number.
      text += compact(out);
      return true;
    }
    case element_type::BOOL: {
      const bool v(e);
      text += v ? "true" : "false";
      out = v;
      return true;
    }
    case element_type::NULL_VALUE:
      text += "null";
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
      std::string text;
      text.reserve(v.type() == simdjson::dom::element_type::STRING ? std::string_view(v).size() + 2 : 64);
      if (!build(v, p, 1, text, f.secret_names)) return std::nullopt;
      f.payload = std::move(p);
      f.payload_text = std::move(text);
    } else if (key == "error") {
      if (v.is_null()) continue;
      OrderedJson e;
      std::string unused_text;
      bool unused_names = false;
      if (!build(v, e, 1, unused_text, unused_names)) return std::nullopt;
      f.error = std::move(e);
    } else {
      // Other members are not read, but they must be what the general reader accepts.
      if (!acceptable(v, 1)) return std::nullopt;
    }
  }
  return f;
}

}  // namespace tolva
