/*
 * Rebuilds one parsed simdjson element as an owning `Json` tree by recursion, copying every key
 * and string, so the result no longer depends on the parser's buffers.
 */
#include "session/session_lines.hpp"

namespace tolva {

Json simdjson_to_json(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      Json out = Json::object();
      for (auto field : simdjson::dom::object(e)) out[std::string(field.key)] = simdjson_to_json(field.value);
      return out;
    }
    case element_type::ARRAY: {
      Json out = Json::array();
      for (auto v : simdjson::dom::array(e)) out.push_back(simdjson_to_json(v));
      return out;
    }
    case element_type::STRING: return Json(std::string(std::string_view(e)));
    case element_type::INT64: {
      // Non-negative integers come out unsigned, as the JSON reader itself gives them.
      std::int64_t v = int64_t(e);
      if (v >= 0) return Json(static_cast<std::uint64_t>(v));
      return Json(v);
    }
    // simdjson reports this type just for integers above the signed range, such as
    // 9223372036854775808; smaller ones arrive as INT64.
    case element_type::UINT64: return Json(std::uint64_t(e));
    case element_type::DOUBLE: return Json(double(e));
    case element_type::BOOL: return Json(bool(e));
    case element_type::NULL_VALUE: return Json(nullptr);
  }
  // Keeps a value on the path where no case matched.
  return Json(nullptr);
}

}  // namespace tolva
