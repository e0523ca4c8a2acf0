#include "core/fast_json.hpp"

#include <utility>

namespace tolva {

namespace {

// The general reader's tree as an ordered one, members in the sorted order they already
// have. Built by appending: the ordered object's own insert looks each key up first, which
// on a document with thousands of members costs many times the parse.
OrderedJson ordered_copy(Json&& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      auto& members = out.get_ref<OrderedJson::object_t&>();
      auto& in = v.get_ref<Json::object_t&>();
      members.reserve(in.size());
      for (auto& [k, child] : in) members.Container::emplace_back(k, ordered_copy(std::move(child)));
      return out;
    }
    case Json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      auto& elements = out.get_ref<OrderedJson::array_t&>();
      auto& in = v.get_ref<Json::array_t&>();
      elements.reserve(in.size());
      for (auto& child : in) elements.push_back(ordered_copy(std::move(child)));
      return out;
    }
    case Json::value_t::string: return OrderedJson(std::move(v.get_ref<std::string&>()));
    default:
      // Numbers, booleans, null and binary values carry over as they are.
      return OrderedJson(v);
  }
}

}  // namespace

Result<OrderedJson> parse_sorted_json(simdjson::dom::parser& parser, std::string_view text) {
  simdjson::dom::element root;
  if (!parse_mending_surrogates(parser, text, false, root)) {
    OrderedJson out;
    if (build_sorted_json(root, out, 0, nullptr, [](std::string_view) {})) return out;
  }
  auto doc = parse_json(text);
  if (!doc) return fail(ErrorKind::Parse, doc.error());
  return ordered_copy(std::move(*doc));
}

}  // namespace tolva
