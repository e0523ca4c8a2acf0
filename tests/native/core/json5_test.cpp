// JSON5 as the gateway reads its documents: each form it takes gives the value a script
// would, and each text it refuses names the line and column of the fault.
#include "core/json5.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tolva {
namespace {

// Each row is parsed and compared with a value built in C++. nlohmann numbers compare by value
// across integer and float, so a match here doesn't tell 5 from 5.0.
TEST(Json5, EachFormReadsAsTheScriptValue) {
  struct Case {
    const char* name;
    std::string text;
    Json expected;
  };
  // Brace form matters: Json{"abcde"} is an array of one string, while Json("text") is the string
  // itself. The escapes row gives its length, 12, because the value holds a NUL byte: A is 1 byte,
  // é is 2, and nine single bytes follow. Literals are split after \xa8 and \x80 since a following
  // e or a would be taken as another hex digit. 18446744073709551616 is one past the largest
  // 64-bit unsigned value, so it is expected as a double.
  const Case cases[] = {
      {"plain JSON", R"({"a": [1, -2, 3.5, "x", true, false, null]})",
       Json{{"a", {1, -2, 3.5, "x", true, false, nullptr}}}},
      {"comments and trailing commas", "// mine\n{\"a\": 1, /* two */ \"b\": [1, 2,],}\n",
       Json{{"a", 1}, {"b", {1, 2}}}},
      {"names and quotes", "{a: 1, 'b': 'it\\'s \"x\"', $c: 2, _d: 3, 中文: null, e\\u0066: 4}",
       Json{{"a", 1}, {"b", "it's \"x\""}, {"$c", 2}, {"_d", 3}, {"中文", nullptr}, {"ef", 4}}},
      {"hex and signs", "[0x1F, -0XFF, +7, 0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF]",
       Json{31, -255, 7, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()}},
      {"decimal points and exponents", "[.5, 5., -.25e1, 1E3, 2e-2, 0, -0.0e0]",
       Json{0.5, 5.0, -2.5, 1000.0, 0.02, 0, -0.0}},
      {"escapes", R"(["\x41\u00e9\t\v\0\b\f\n\r\/\a", "\ud83d\ude00", "\ud83d", "x\ude00"])",
       Json{std::string("A\xc3\xa9\t\v\0\b\f\n\r/a", 12), "\xf0\x9f\x98\x80", "\xef\xbf\xbd", "x\xef\xbf\xbd"}},
      {"line continuations",
       "['a\\\nb\\\r\nc\\\rd\\\xe2\x80\xa8"
       "e']",
       Json{"abcde"}},
      {"byte-order mark and other white space",
       "\xef\xbb\xbf\xc2\xa0{\x0b\x0c\xe3\x80\x80"
       "a:1}",
       Json{{"a", 1}}},
      {"the last of a repeated member", "{a: 1, a: 2}", Json{{"a", 2}}},
      {"a top value that is no object", "'text'", Json("text")},
      {"a byte that is no UTF-8", "{a: 'x\xffy'}", Json{{"a", "x\xef\xbf\xbdy"}}},
      {"big integers", "[18446744073709551616, -9223372036854775808]",
       Json{18446744073709551616.0, std::numeric_limits<std::int64_t>::min()}},
  };
  for (const auto& c : cases) {
    auto r = parse_json5(c.text);
    // Must be an ASSERT: the next line dereferences the result.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name << ": " << r->dump();
  }

  // Kept out of the table because NaN is unequal even to itself, so comparing with an expected
  // value could not succeed.
  auto special = parse_json5("[Infinity, -Infinity, +NaN]");
  ASSERT_TRUE(special) << special.error();
  // isinf holds for either sign, so the sign is tested separately.
  EXPECT_TRUE(std::isinf((*special)[0].get<double>()) && (*special)[0].get<double>() > 0);
  EXPECT_TRUE(std::isinf((*special)[1].get<double>()) && (*special)[1].get<double>() < 0);
  EXPECT_TRUE(std::isnan((*special)[2].get<double>()));
}

TEST(Json5, AFaultNamesItsLineAndColumn) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Columns start at 1 and count characters, not bytes: in the row with 中文 the x is the eighth
  // character but the twelfth byte. CR LF is one line break, and end of input is reported one past
  // the last character, so 'open with its five characters fails at column 6.
  const Case cases[] = {
      {"{\n\"a\": 1\n\"b\": 2\n}", "line 3, column 1: invalid character '\"'"},
      {"{\"a\": 1}\nx", "line 2, column 1: invalid character 'x'"},
      {"", "line 1, column 1: unexpected end of input"},
      {"  \r\n\n", "line 3, column 1: unexpected end of input"},
      {"{\"a\": \"two\nlines\"}", "line 1, column 11: invalid character U+000A"},
      {"{\"a\": tru}", "line 1, column 10: invalid character '}'"},
      {"{\"a\": 1 /* open", "line 1, column 16: unterminated comment"},
      {"{,}", "line 1, column 2: invalid character ','"},
      {"[1,,2]", "line 1, column 4: invalid character ','"},
      {"[01]", "line 1, column 3: invalid character '1'"},
      {"['\\1']", "line 1, column 4: invalid character '1'"},
      {"[0x]", "line 1, column 4: invalid character ']'"},
      {"[1e]", "line 1, column 4: invalid character ']'"},
      {"[.]", "line 1, column 3: invalid character ']'"},
      {"{1a: 2}", "line 1, column 2: invalid character '1'"},
      {"'open", "line 1, column 6: unterminated string"},
      {"{\"中文\": x}", "line 1, column 8: invalid character 'x'"},
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       "line 1, column 1: invalid character U+007F"},
  };
  for (const auto& c : cases) {
    auto r = parse_json5(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
    EXPECT_EQ(r.error_kind(), ErrorKind::Parse) << c.text;
  }
}

TEST(Json5, NestingPastTheBoundIsRefusedAsTooDeepNotAsAFault) {
  Json5Fault fault;
  // The brackets balance, so depth is the one reason to refuse this text.
  auto deep = parse_json5(std::string(5000, '[') + std::string(5000, ']'), fault);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(fault.too_deep);
  // Syntax faults carry Parse, so a caller can tell the two refusals apart by kind.
  EXPECT_EQ(deep.error_kind(), ErrorKind::Other);
  // Only depths 100 and 5000 are pinned; the bound itself may move between them.
  EXPECT_TRUE(parse_json5(std::string(100, '[') + std::string(100, ']')));
}

}  // namespace
}  // namespace tolva
