#pragma once
// JSON5, the superset of JSON that the gateway accepts in its own documents: comments,
// trailing commas, unquoted member names, single-quoted strings, hexadecimal numbers,
// Infinity and NaN, leading and trailing decimal points, explicit plus signs, line
// continuations and \x escapes in strings.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tolva {

// The value of a JSON5 text (any value at the top, as with JSON). A member given twice
// keeps the last value, as in a script; an escaped surrogate half without its partner
// reads as U+FFFD, as parse_json does, and so does a byte that begins no UTF-8 character,
// as the gateway's text decoder reads it. Infinity and NaN become floating-point numbers
// (which JSON writes as null). The error names the line and column (both from 1, the
// column counted in characters) and what is wrong there, e.g.
// "line 3, column 7: invalid character '}'". A text nested more than 128 containers deep is
// refused with the kind Other (the gateway may well read it), any other fault is kind Parse.
Result<Json> parse_json5(std::string_view text);

// Where and what the fault of a text is, in parts, for texts written in other words.
struct Json5Fault {
  std::size_t line = 0;
  std::size_t column = 0;
  std::string what;
  bool too_deep = false;
};
Result<Json> parse_json5(std::string_view text, Json5Fault& fault);

}  // namespace tolva
