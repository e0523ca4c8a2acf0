#pragma once
// A fast reader for large or frequent JSON texts: simdjson parses in place, and the value
// is built straight into the form the pages are given, OrderedJson whose objects hold their
// members in the order Json keeps them (ascending bytes, a repeated member's last value).
// So the result is exactly what parse_json followed by a copy into OrderedJson would give,
// without the second tree. Whatever the fast path cannot judge alone (a text simdjson
// refuses, "-0.0", nesting past the general reader's depth) it leaves to the general
// reader, so that errors and edge cases stay the general reader's.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>
#include <simdjson.h>

#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

namespace fast_json_detail {

// As the general reader: deeper documents are refused (it gives the error).
inline constexpr std::size_t kMaxDepth = 128;

template <class N>
void append_number(std::string& out, N v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace fast_json_detail

// Builds `e` into `out`. With `text`, also appends the value's compact text exactly as
// compact() would write the built value, so it need not be made again from the tree.
// `on_key` sees every member name that is kept. False when the general reader must decide;
// `out` is then unspecified.
template <class OnKey>
bool build_sorted_json(simdjson::dom::element e, OrderedJson& out, std::size_t depth, std::string* text,
                       OnKey&& on_key) {
  using simdjson::dom::element_type;
  using namespace fast_json_detail;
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
      if (text) text->push_back('{');
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (text) {
          if (!first) text->push_back(',');
          append_json_string(*text, members[i].key);
          text->push_back(':');
        }
        first = false;
        obj.emplace_back(std::string(members[i].key), OrderedJson());
        on_key(members[i].key);
        if (!build_sorted_json(members[i].value, obj.back().second, depth + 1, text, on_key)) return false;
      }
      if (text) text->push_back('}');
      return true;
    }
    case element_type::ARRAY: {
      if (depth >= kMaxDepth) return false;
      out = OrderedJson::array();
      auto& arr = out.get_ref<OrderedJson::array_t&>();
      if (text) text->push_back('[');
      for (auto v : simdjson::dom::array(e)) {
        if (text && !arr.empty()) text->push_back(',');
        arr.emplace_back();
        if (!build_sorted_json(v, arr.back(), depth + 1, text, on_key)) return false;
      }
      if (text) text->push_back(']');
      return true;
    }
    case element_type::STRING: {
      const std::string_view v(e);
      if (text) append_json_string(*text, v);
      out = std::string(v);
      return true;
    }
    case element_type::INT64: {
      // Non-negative integers come out unsigned, as the general reader gives them.
      std::int64_t v = int64_t(e);
      if (text) append_number(*text, v);
      if (v >= 0)
        out = static_cast<std::uint64_t>(v);
      else
        out = v;
      return true;
    }
    case element_type::UINT64: {
      const std::uint64_t v(e);
      if (text) append_number(*text, v);
      out = v;
      return true;
    }
    case element_type::DOUBLE: {
      double d = double(e);
      // "-0" is an integer to the general reader; only it can tell.
      if (d == 0 && std::signbit(d)) return false;
      out = d;
      // Json's own shortest form of the number.
      if (text) *text += compact(out);
      return true;
    }
    case element_type::BOOL: {
      const bool v(e);
      if (text) *text += v ? "true" : "false";
      out = v;
      return true;
    }
    case element_type::NULL_VALUE:
      if (text) *text += "null";
      out = nullptr;
      return true;
  }
  return false;
}

// simdjson's parse of `text`, except that an unpaired surrogate escape reads as U+FFFD, as
// the general reader reads it (simdjson refuses the whole text). `padded`: at least
// SIMDJSON_PADDING readable bytes follow the text, so it is parsed where it is.
inline simdjson::error_code parse_mending_surrogates(simdjson::dom::parser& parser, std::string_view text, bool padded,
                                                     simdjson::dom::element& root) {
  auto error = parser.parse(text.data(), text.size(), !padded).get(root);
  if (error != simdjson::STRING_ERROR) return error;
  auto mended = with_lone_surrogates_replaced(text);
  if (!mended) return error;
  // The parsed document keeps its own copy of every string: the mended text may go.
  return parser.parse(mended->data(), mended->size(), true).get(root);
}

// The whole text as one value in the sorted form, as parse_json would read it; the error
// is the general reader's description. `parser` may be reused between calls of one thread.
Result<OrderedJson> parse_sorted_json(simdjson::dom::parser& parser, std::string_view text);

}  // namespace tolva
