#pragma once
// JSON as the program reads and writes it. Untyped trees are `Json` (objects keep their
// members sorted by key in byte order); records with a declared field order are written
// through `OrderedJson`.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tolva {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Two-space indent, one member or element per line, "{}" and "[]" for empty containers;
// a final line feed only when asked for. Invalid UTF-8 inside strings is replaced by
// U+FFFD rather than failing the write.
std::string pretty(const Json& v, bool final_line_feed = false);
std::string pretty(const OrderedJson& v, bool final_line_feed = false);
// No white space at all.
// Adds `s` to `out` as a JSON string exactly as compact() writes one: quotes, backslashes
// and control characters escaped, the rest as it is. `s` must be valid UTF-8.
void append_json_string(std::string& out, std::string_view s);
std::string compact(const Json& v);
std::string compact(const OrderedJson& v);

// Lenient parse: any valid JSON text with only white space after the value; a repeated
// member keeps the last value; an escaped surrogate half without its partner ("\ud83d"
// alone, which JSON allows and the gateway sends when a stream splits an emoji) reads as
// U+FFFD. The error is the parser's description.
Result<Json> parse_json(std::string_view text);

// The text with every unpaired surrogate escape inside its strings written "\ufffd" (same
// length, so positions stay where they were); nothing when it holds none. Every reader of
// the program passes a text through this before it gives up on it, so that all of them
// read such a text alike.
std::optional<std::string> with_lone_surrogates_replaced(std::string_view text);

// The members of a top-level object that are plain values (text, number, boolean, null),
// read as far as the text can be read: containers are skipped whatever their depth, a
// member given twice is left out, and reading stops at the first fault. For answering a
// message whose whole cannot be read. An empty object when the text does not open one.
Json readable_top_level_members(std::string_view text);

// Strict parse for typed views: as parse_json, and a member repeated in any object is the
// error "duplicate field `{name}`".
Result<Json> parse_json_strict(std::string_view text);

// As parse_json, and one of `keys` repeated in an object nested `depth` containers deep
// (1: the top value's own members; 2: the members of the top array's or object's
// elements) is the error "duplicate field `{name}`" (no keys: every member at that depth).
// Repeats anywhere else keep the last.
Result<Json> parse_json_strict_members(std::string_view text, std::size_t depth,
                                       std::initializer_list<std::string_view> keys);

// Descriptions of a value that does not fit a typed field, worded the same way everywhere
// ("invalid type: string \"3\", expected u32", "invalid value: integer `-1`, expected u32").
std::string describe_json_value(const Json& v);
std::string type_mismatch(const Json& v, std::string_view expected);

// Typed reads of one value; the error is a description from the two functions above.
Result<std::string> json_to_string(const Json& v);
Result<bool> json_to_bool(const Json& v);
Result<std::int32_t> json_to_i32(const Json& v);
Result<std::uint32_t> json_to_u32(const Json& v);
Result<std::int64_t> json_to_i64(const Json& v);
Result<std::uint64_t> json_to_u64(const Json& v);

// The two texts of a command argument that cannot be read, for the dispatcher and the
// shell's built-in operations alike.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view key, std::string_view command, std::string_view description);

}  // namespace tolva
