#pragma once
// Reading a call's arguments: an argument is a key and a type; it is read from the call's
// JSON object with the house's two error texts ("missing required key …" and "invalid
// args `…` for command `…`: …") and described for the contract by the same key and type.
// The command table and the page bridge's built-in operations are both written with it.
// A call is anything with a `name` (the command's, for the error texts) and `args`.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/shape.hpp"

namespace tolva {

// ArgReader<T>::read gives the value or the JSON library's description of the mismatch,
// which read_arg wraps in "invalid args `{}` for command `{}`: {}".

template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const Json& v, const auto&) { return json_to_string(v); }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const Json& v, const auto&) { return json_to_bool(v); }
};
template <>
struct ArgReader<std::int32_t> {
  static Result<std::int32_t> read(const Json& v, const auto&) { return json_to_i32(v); }
};
template <>
struct ArgReader<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v, const auto&) { return json_to_u32(v); }
};
template <>
struct ArgReader<std::int64_t> {
  static Result<std::int64_t> read(const Json& v, const auto&) { return json_to_i64(v); }
};
template <>
struct ArgReader<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v, const auto&) { return json_to_u64(v); }
};
template <>
struct ArgReader<double> {
  static Result<double> read(const Json& v, const auto&) {
    if (!v.is_number()) return fail(type_mismatch(v, "f64"));
    return v.get<double>();
  }
};
template <>
struct ArgReader<Json> {
  static Result<Json> read(const Json& v, const auto&) { return v; }
};
// Records read from JSON provide `static Result<T> from_json_value(const Json&)` whose
// error is the description.
template <class T>
  requires requires(const Json& j) {
    { T::from_json_value(j) } -> std::same_as<Result<T>>;
  }
struct ArgReader<T> {
  static Result<T> read(const Json& v, const auto&) { return T::from_json_value(v); }
};
template <class T>
  requires requires(const Json& j) {
    { T::from_json_value(j) } -> std::same_as<Result<T>>;
  }
struct ArgReader<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v, const auto&) {
    if (!v.is_array()) return fail(type_mismatch(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = T::from_json_value(e);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// An argument of a row: its key and whether it may be missing or null.
template <class T>
struct Arg {
  std::string_view key;
};
template <class T>
struct Arg<std::optional<T>> {
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}
template <class T>
constexpr Arg<std::optional<T>> opt(std::string_view key) {
  return Arg<std::optional<T>>{key};
}

template <class T, class Call>
Result<T> read_arg(const Call& call, const Arg<T>& a) {
  const Json* v = nullptr;
  if (call.args.is_object()) {
    auto it = call.args.find(a.key);
    if (it != call.args.end()) v = &*it;
  }
  if (!v) return fail(missing_key_error(call.name, a.key));
  auto r = ArgReader<T>::read(*v, call);
  if (!r) return fail(invalid_arg_error(a.key, call.name, r.error()));
  return r;
}

template <class T, class Call>
Result<std::optional<T>> read_arg(const Call& call, const Arg<std::optional<T>>& a) {
  if (!call.args.is_object()) return std::optional<T>{};
  auto it = call.args.find(a.key);
  if (it == call.args.end() || it->is_null()) return std::optional<T>{};
  auto r = ArgReader<T>::read(*it, call);
  if (!r) return fail(invalid_arg_error(a.key, call.name, r.error()));
  return std::optional<T>(std::move(*r));
}

namespace detail {

template <class T>
Json arg_shape(ShapeBook& book, const Arg<T>& a) {
  return Json{{"key", std::string(a.key)}, {"type", shape_of<T>(book)}, {"optional", false}};
}
template <class T>
Json arg_shape(ShapeBook& book, const Arg<std::optional<T>>& a) {
  return Json{{"key", std::string(a.key)}, {"type", shape_of<T>(book)}, {"optional", true}};
}

// Reads the arguments in order; the first failure is the error.
template <class Call, class... T>
Result<std::tuple<T...>> read_args(const Call& call, const Arg<T>&... args) {
  std::optional<Error> err;
  [[maybe_unused]] auto one = [&]<class U>(const Arg<U>& a) -> U {
    if (err) return U{};
    auto r = read_arg(call, a);
    if (!r) {
      err = std::move(r).take_error();
      return U{};
    }
    return std::move(r).value();
  };
  // Braced initialisation evaluates left to right, so the first bad argument wins.
  std::tuple<T...> values{one(args)...};
  if (err) return std::move(*err);
  return values;
}

}  // namespace detail

}  // namespace tolva
