/*
 * Checks JSON writing, reading and typed conversion against exact text, so a changed error message
 * or indent fails here. Most tests parse a literal and pass the value on to a writer or converter,
 * which makes parse_json a prerequisite for much of the rest. Where several readers exist they run
 * over the same table: lenient and strict must describe a fault alike, and the general and fast
 * readers must agree on value and refusal. The tests share no state and can run in any order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/fast_json.hpp"

namespace tolva {
namespace {

// Members arrive as z, a, m and, one level down, y, b, c; they must leave in name order at both
// levels while array elements keep their places.
TEST(JsonPretty, NestedSortedTwoSpaceIndentAndEmptyContainers) {
  Json v = parse_json(R"({"z":1,"a":{"y":[1,"two",null],"b":{},"c":[]},"m":true})").value();
  const std::string expected =
      "{\n"
      "  \"a\": {\n"
      "    \"b\": {},\n"
      "    \"c\": [],\n"
      "    \"y\": [\n"
      "      1,\n"
      "      \"two\",\n"
      "      null\n"
      "    ]\n"
      "  },\n"
      "  \"m\": true,\n"
      "  \"z\": 1\n"
      "}";
  EXPECT_EQ(pretty(v), expected);
  // The flag adds one final line feed and changes nothing else.
  EXPECT_EQ(pretty(v, true), expected + "\n");
  EXPECT_EQ(compact(v), R"({"a":{"b":{},"c":[],"y":[1,"two",null]},"m":true,"z":1})");
  EXPECT_EQ(pretty(Json::object()), "{}");
  EXPECT_EQ(pretty(Json::array(), true), "[]\n");
}

// Sorting would put id first and type third, so this fails if the ordered type is ever swapped for
// the sorted one.
TEST(JsonPretty, OrderedRecordKeepsDeclaredOrder) {
  OrderedJson frame;
  frame["type"] = "req";
  frame["id"] = "1";
  frame["method"] = "connect";
  frame["params"] = OrderedJson::object();
  EXPECT_EQ(compact(frame), R"({"type":"req","id":"1","method":"connect","params":{}})");
  EXPECT_EQ(pretty(frame),
            "{\n  \"type\": \"req\",\n  \"id\": \"1\",\n  \"method\": \"connect\",\n  \"params\": {}\n}");
}

TEST(JsonPretty, NonAsciiIsWrittenAsIsAndInvalidUtf8BecomesReplacement) {
  // The literal is split because \xFFb would be read as one hex escape. \xFF becomes one U+FFFD,
  // and the cut-off three-byte sequence \xE4\xBD also becomes one, not two.
  Json v = {{"k", "h\xC3\xA9llo \xE4\xBD\xA0"},
            {"bad", std::string("a\xFF"
                                "b\xE4\xBD")}};
  EXPECT_EQ(compact(v),
            "{\"bad\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\",\"k\":\"h\xC3\xA9llo \xE4\xBD\xA0\"}");
  // The invalid text must not throw from the pretty writer either.
  EXPECT_NE(pretty(v).find("a\xEF\xBF\xBD"), std::string::npos);
}

TEST(JsonParse, LenientKeepsLastDuplicateAndAcceptsTrailingWhiteSpace) {
  auto r = parse_json(" {\"a\":1,\"a\":2} \n\t\r ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), Json({{"a", 2}}));
}

// Only the start of each message is compared, leaving the parser's further detail free. Columns
// count from 1 and may point one past the end: {"a": has five characters and fails at column 6.
// 1e400 is well-formed but exceeds a double, so its message carries no position.
TEST(JsonParse, ErrorsAreTheParserDescriptionWithoutTag) {
  struct Case {
    const char* text;
    const char* starts;
  } cases[] = {
      {"{\"a\":1} x", "parse error at line 1, column 9: syntax error"},
      {"", "parse error at line 1, column 1: syntax error"},
      {"{\"a\":", "parse error at line 1, column 6: syntax error"},
      {"[1,]", "parse error at line 1, column 4: syntax error"},
      {"\"\xFF\"", "parse error at line 1, column 2: syntax error"},
      {"1e400", "number overflow"},
  };
  for (const auto& c : cases) {
    // Both readers share a signature, so the loop can hold them to the same messages.
    for (auto parse : {parse_json, parse_json_strict}) {
      auto r = parse(c.text);
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_TRUE(r.error().starts_with(c.starts)) << c.text << " -> " << r.error();
      EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
    }
  }
}

TEST(JsonParse, StrictRejectsRepeatedMemberAtAnyDepth) {
  // The repeat is refused whether the values are equal (1 and 1) or of different types ({} and
  // []), and the message names the member without a position.
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":[{"b":0,"a":1,"a":1}]})", R"([{"y":{"a":{},"a":[]}}])"}) {
    auto r = parse_json_strict(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "duplicate field `a`") << text;
  }
  // The same name in different objects is not a repetition.
  auto r = parse_json_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]} )");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value()["b"][1]["a"], 2);
}

TEST(JsonParse, DeepNestingIsRefusedWithoutCrashing) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 128 levels is the deepest nesting accepted and 129 the first refused, so both sides of the
  // limit are pinned.
  EXPECT_TRUE(parse_json(nested(128)).ok());
  auto r = parse_json(nested(129));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded");
  // These brackets are never closed, so only the refusal is checked, not its wording. A reader
  // that recursed without a limit could exhaust the stack here.
  EXPECT_FALSE(parse_json_strict(std::string(500000, '[')).ok());
}

// JSON allows an escaped surrogate half on its own; both readers take it as U+FFFD, one per
// half, and agree on every text of the table, the ones they refuse included.
TEST(JsonParse, LoneSurrogateEscapesReadAsReplacementInBothReaders) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string text;
    std::optional<Json> read;  // nothing: refused
  };
  const Case cases[] = {
      {R"("\ud83d")", Json(r)},
      {R"("\uDC00")", Json(r)},
      {R"("a\ud83dz")", Json("a" + r + "z")},
      {R"("\ud83d\u0041")", Json(r + "A")},
      {R"("\ud83d\ud83d\ude00")", Json(r + "\xF0\x9F\x98\x80")},
      {R"("\ude00\ud83d")", Json(r + r)},
      {R"("\ud83d\ude00")", Json("\xF0\x9F\x98\x80")},
      // Not an escape: an escaped backslash, then plain letters.
      {R"("\\ud83d")", Json("\\ud83d")},
      // In a member name, deep inside, and beside a repeated member.
      {R"({"k\ud83d":[{"t":"\ud83d"}],"a":1,"a":2})", Json::parse(R"({"k\ufffd":[{"t":"\ufffd"}],"a":2})")},
      {"[\"\\ud83d\", \"x\"] ", Json::parse(R"(["\ufffd","x"])")},
      // Still refused: a broken escape, a broken text, nesting past the limit.
      {R"("\ud83d\u00")", std::nullopt},
      {R"("\ud83d)", std::nullopt},
      {R"(["\ud83d",])", std::nullopt},
      {std::string(129, '[') + "\"\\ud83d\"" + std::string(129, ']'), std::nullopt},
  };
  // One parser serves every row, so a refused text must not spoil the next read. A simdjson parser
  // reuses its buffers, so each result is compared before the following parse.
  simdjson::dom::parser parser;
  for (const auto& c : cases) {
    auto general = parse_json(c.text);
    auto fast = parse_sorted_json(parser, c.text);
    ASSERT_EQ(general.ok(), c.read.has_value()) << c.text << (general ? "" : " -> " + general.error());
    ASSERT_EQ(fast.ok(), c.read.has_value()) << c.text;
    if (!c.read) {
      // A refused row has no value to compare, but both readers must give the same message.
      EXPECT_EQ(fast.error(), general.error()) << c.text;
      continue;
    }
    EXPECT_EQ(*general, *c.read) << c.text;
    // Compared as written text, which also requires the fast result to put its members in the same
    // order.
    EXPECT_EQ(compact(*fast), compact(*general)) << c.text;
  }
  EXPECT_FALSE(with_lone_surrogates_replaced(R"({"a":"\ud83d\ude00 \\udc00","b":"\u00e9"})"));
}

TEST(JsonParse, TopLevelMembersOfATextThatCannotBeReadWhole) {
  // Far past the 128 levels parse_json accepts, so a text holding this can't be read whole.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  struct Case {
    std::string text;
    Json members;
  };
  // Only scalar members are expected back. The short payload object is left out just like the deep
  // args, yet ok after it is still found. A repeated id is dropped entirely, unlike parse_json,
  // which keeps the last. A top value that isn't an object gives an empty object.
  const Case cases[] = {
      {R"({"kind":"invoke","id":7,"args":)" + deep + "}", {{"kind", "invoke"}, {"id", 7}}},
      {R"({"type":"res","id":"x","payload":{"t":"\ud83d"},"ok":true})", {{"type", "res"}, {"id", "x"}, {"ok", true}}},
      // Read up to the fault; a member given twice is not trusted.
      {R"({"type":"res","id":"x","payload":[1,)", {{"type", "res"}, {"id", "x"}}},
      {R"({"id":"a","type":"res","id":"b"})", {{"type", "res"}}},
      {R"({"id":5,"n":null,"f":1.5})", {{"id", 5}, {"n", nullptr}, {"f", 1.5}}},
      {deep, Json::object()},
      {R"("text")", Json::object()},
      {"not json", Json::object()},
  };
  // The message is cut to 80 characters because some rows hold ten thousand brackets.
  for (const auto& c : cases) EXPECT_EQ(readable_top_level_members(c.text), c.members) << c.text.substr(0, 80);
}

// A wrong kind of value is an invalid type, and an integer out of range is an invalid value. So
// 3.0 is refused as a floating point although it is whole, while 4294967295, the largest u32, is
// read as u32 and is an invalid value for i32.
TEST(JsonTyped, DescriptionsAndReads) {
  struct Case {
    const char* json;
    const char* as_u32;  // error text, or nullptr when it reads
    const char* as_i32;
  } cases[] = {
      {"3", nullptr, nullptr},
      {"3.5", "invalid type: floating point `3.5`, expected u32", "invalid type: floating point `3.5`, expected i32"},
      {"3.0", "invalid type: floating point `3.0`, expected u32", "invalid type: floating point `3.0`, expected i32"},
      {"-1", "invalid value: integer `-1`, expected u32", nullptr},
      {"\"3\"", "invalid type: string \"3\", expected u32", "invalid type: string \"3\", expected i32"},
      {"4294967295", nullptr, "invalid value: integer `4294967295`, expected i32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected i32"},
      {"-2147483648", "invalid value: integer `-2147483648`, expected u32", nullptr},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u32",
       "invalid value: integer `-2147483649`, expected i32"},
      {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected i32"},
      {"null", "invalid type: null, expected u32", "invalid type: null, expected i32"},
      {"[1]", "invalid type: sequence, expected u32", "invalid type: sequence, expected i32"},
      {"{}", "invalid type: map, expected u32", "invalid type: map, expected i32"},
  };
  for (const auto& c : cases) {
    Json v = parse_json(c.json).value();
    auto u = json_to_u32(v);
    if (c.as_u32) {
      ASSERT_FALSE(u.ok()) << c.json;
      EXPECT_EQ(u.error(), c.as_u32);
    } else {
      ASSERT_TRUE(u.ok()) << c.json << ": " << u.error();
      // The result is written back and compared with the source text, which works because the
      // accepted rows are plain integers without exponent or padding.
      EXPECT_EQ(std::to_string(u.value()), c.json);
    }
    auto i = json_to_i32(v);
    if (c.as_i32) {
      ASSERT_FALSE(i.ok()) << c.json;
      EXPECT_EQ(i.error(), c.as_i32);
    } else {
      ASSERT_TRUE(i.ok()) << c.json << ": " << i.error();
      EXPECT_EQ(std::to_string(i.value()), c.json);
    }
  }

  // The largest u64 doesn't fit a signed 64-bit integer, so this fails if the value passes through
  // one.
  EXPECT_EQ(json_to_u64(Json(18446744073709551615ull)).value(), 18446744073709551615ull);
  EXPECT_EQ(json_to_u64(Json(-5)).error(), "invalid value: integer `-5`, expected u64");
  EXPECT_EQ(json_to_string(Json("x")).value(), "x");
  EXPECT_EQ(json_to_string(Json(5)).error(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(json_to_bool(Json(false)).value(), false);
  EXPECT_EQ(json_to_bool(Json("true")).error(), "invalid type: string \"true\", expected a boolean");
  // Quotes and line feeds are escaped, so a described string stays on one line of the message.
  EXPECT_EQ(describe_json_value(Json("say \"hi\"\n")), "string \"say \\\"hi\\\"\\n\"");
  EXPECT_EQ(describe_json_value(Json(false)), "boolean `false`");
}

}  // namespace
}  // namespace tolva
