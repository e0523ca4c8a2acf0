#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyDecoding) {
  // clang-format off
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80", true, "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},        // U+10FFFF
      {"\xEF\xBB\xBF" "x", true, "\xEF\xBB\xBF" "x"},       // a BOM is an ordinary character
      {"\xC0\xAF", false, kFffd + kFffd},                    // overlong '/'
      {"\xE0\x80\xAF", false, kFffd + kFffd + kFffd},        // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", false, kFffd + kFffd + kFffd + kFffd},
      {"\xED\xA0\x80", false, kFffd + kFffd + kFffd},        // surrogate U+D800
      {"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xF5\x80", false, kFffd + kFffd},
      {"a\xE4\xBD", false, "a" + kFffd},                     // truncated at the end: one subpart
      {"\xE4\xBDz", false, kFffd + "z"},                     // broken off by an ASCII byte
      {"\xF0\x9F\x98" "\xC3\xA9", false, kFffd + "\xC3\xA9"},
      {"\x80\xBF", false, kFffd + kFffd},                    // stray continuation bytes
      {"\xFF", false, kFffd},
      // The WHATWG example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", false,
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
  }
}

TEST(Text, TrimUnicodeWhiteSpace) {
  // clang-format off
  struct Case {
    std::string in, both, start, end;
  } cases[] = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
      {"\xE3\x80\x80" "token\xE3\x80\x80", "token", "token\xE3\x80\x80", "\xE3\x80\x80" "token"},  // U+3000
      {"\xC2\xA0" "x\xC2\xA0", "x", "x\xC2\xA0", "\xC2\xA0" "x"},                                 // U+00A0
      {"\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F" "y", "y", "y",
       "\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F" "y"},
      // U+FEFF and U+200B are not white space and stay.
      {"\xEF\xBB\xBF" "x\xE2\x80\x8B", "\xEF\xBB\xBF" "x\xE2\x80\x8B", "\xEF\xBB\xBF" "x\xE2\x80\x8B",
       "\xEF\xBB\xBF" "x\xE2\x80\x8B"},
      {" \xE3\x80\x80 \xC2\xA0\t", "", "", ""},
      {"", "", "", ""},
      {"\xE4\xBD\xA0 \xE5\xA5\xBD", "\xE4\xBD\xA0 \xE5\xA5\xBD", "\xE4\xBD\xA0 \xE5\xA5\xBD",
       "\xE4\xBD\xA0 \xE5\xA5\xBD"},
      // Invalid text: only ASCII white space leaves, the rest is kept byte for byte.
      {" \xC2\xA0\xFF \n", "\xC2\xA0\xFF", "\xC2\xA0\xFF \n", " \xC2\xA0\xFF"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(trim_start(c.in), c.start) << testing::PrintToString(c.in);
    EXPECT_EQ(trim_end(c.in), c.end) << testing::PrintToString(c.in);
  }
}

TEST(Text, PrefixEndsOnCharacterBoundary) {
  const std::string s =
      "ab\xE4\xBD\xA0"
      "c";  // a b 你 c
  EXPECT_EQ(utf8_prefix(s, 100), s);
  EXPECT_EQ(utf8_prefix(s, 6), s);
  EXPECT_EQ(utf8_prefix(s, 5), "ab\xE4\xBD\xA0");
  EXPECT_EQ(utf8_prefix(s, 4), "ab");
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 2), "ab");
  EXPECT_EQ(utf8_prefix(s, 0), "");
  EXPECT_TRUE(starts_with("openclaw 1.2", "openclaw "));
  EXPECT_FALSE(starts_with("open", "openclaw"));
}

}  // namespace
}  // namespace tolva
