#pragma once
// The JSON shape of a value as the pages receive or send it, for the contract the build
// writes out (tools/contract). Nothing at run time reads these shapes.
//
// A shape is a JSON value:
//   "string" "boolean" "number" "u8" "i32" "u32" "i64" "u64" "null" "unknown" "channel"
//   {"array": S}  {"nullable": S}  {"map": S} (an object with any keys)  {"ref": "Name"}
// Primitives, vectors, optionals and string maps get theirs from the C++ type. A record gets
// one only by declaring it, next to its to_json, as a specialisation of Shape<T>:
//
//   template <> struct Shape<TaskItem> {
//     static Json describe(ShapeBook& b) {
//       return b.record("TaskItem", {field<std::string>("id"), ...});
//     }
//   };
//
// Every other type (untyped trees, pass-through gateway objects) is "unknown".

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.hpp"

namespace tolva {

class ShapeBook;

// The shape of a page's channel argument ({"__channel": id} on the wire).
struct ChannelShape {};

// Specialised by records: static Json describe(ShapeBook&).
template <class T>
struct Shape {};

template <class T>
Json shape_of(ShapeBook& book);

// One member of a record: its key, its shape and whether the key may be missing.
struct FieldShape {
  std::string_view key;
  Json (*shape)(ShapeBook&);
  bool optional = false;
};

// A member always written (std::optional<T> members are written as null when empty).
template <class T>
constexpr FieldShape field(std::string_view key) {
  return FieldShape{key, &shape_of<T>, false};
}
// A member written only when there is a value.
template <class T>
constexpr FieldShape maybe_field(std::string_view key) {
  return FieldShape{key, &shape_of<T>, true};
}

// The named records the shapes refer to, each described once.
class ShapeBook {
 public:
  // {"ref": name}; the record's fields are recorded the first time it is seen.
  Json record(std::string_view name, std::initializer_list<FieldShape> fields) {
    std::string key(name);
    if (!records_.contains(key)) {
      records_[key] = Json();  // a record that refers to itself stops here
      Json list = Json::array();
      for (const auto& f : fields)
        list.push_back(Json{{"key", std::string(f.key)}, {"type", f.shape(*this)}, {"optional", f.optional}});
      records_[key] = Json{{"fields", std::move(list)}};
    }
    return Json{{"ref", key}};
  }
  const std::map<std::string, Json>& records() const { return records_; }

 private:
  std::map<std::string, Json> records_;
};

namespace shape_detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace shape_detail

template <class T>
Json shape_of(ShapeBook& book) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<U>) {
    return "null";
  } else if constexpr (std::is_same_v<U, ChannelShape>) {
    return "channel";
  } else if constexpr (requires { Shape<U>::describe(book); }) {
    return Shape<U>::describe(book);
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<U, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<U, std::int32_t>) {
    return "i32";
  } else if constexpr (std::is_same_v<U, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<U, std::int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<U, std::uint64_t>) {
    return "u64";
  } else if constexpr (std::is_floating_point_v<U>) {
    return "number";
  } else if constexpr (shape_detail::is_optional<U>::value) {
    return Json{{"nullable", shape_of<typename U::value_type>(book)}};
  } else if constexpr (shape_detail::is_vector<U>::value) {
    return Json{{"array", shape_of<typename U::value_type>(book)}};
  } else if constexpr (shape_detail::is_string_map<U>::value) {
    return Json{{"map", shape_of<typename U::mapped_type>(book)}};
  } else {
    return "unknown";
  }
}

}  // namespace tolva
