/*
 * Runs the text helpers over tables of byte strings and compares the results with fixed ones, so
 * that malformed UTF-8 has a settled outcome in each. A row holds an input and what the functions
 * must make of it, and the loop after the table feeds it to them; no test leaves state for
 * another. Some broken sequences return in several tables: E0 80 AF decodes to three U+FFFD,
 * prints as three \x escapes or unchanged when masked, and is reported as a 1-byte error at index
 * 0.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyDecoding) {
  // clang-format off
  struct Case {
    // Decoding puts one U+FFFD for the longest proper start of a character that breaks off, not
    // one per byte. E4 BD gives one; in E0 80 AF the 80 cannot follow E0, so the three bytes give
    // one each. In the WHATWG row F1 80 80, E1 80 and C2 give one each. Literals are split where a
    // hex escape would take in the next letter, as in "\xC2" "b".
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
    // `start` and `end` name the side that is trimmed: "  a b  " gives "a b  " for trim_start. In
    // the last row FF makes the text invalid, so C2 A0, trimmed as U+00A0 in a row above, stays.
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
  // Six bytes: a, b, three for 你, c. The literal is split because \xA0c would be read as one
  // escape.
  const std::string s =
      "ab\xE4\xBD\xA0"
      "c";  // a b 你 c
  EXPECT_EQ(utf8_prefix(s, 100), s);
  EXPECT_EQ(utf8_prefix(s, 6), s);
  EXPECT_EQ(utf8_prefix(s, 5), "ab\xE4\xBD\xA0");
  // Limits 4 and 3 both end inside 你, so the cut moves back to 2; a limit of 5 ends right after it
  // and keeps it.
  EXPECT_EQ(utf8_prefix(s, 4), "ab");
  EXPECT_EQ(utf8_prefix(s, 3), "ab");
  EXPECT_EQ(utf8_prefix(s, 2), "ab");
  EXPECT_EQ(utf8_prefix(s, 0), "");
  EXPECT_TRUE(starts_with("openclaw 1.2", "openclaw "));
  EXPECT_FALSE(starts_with("open", "openclaw"));
}

// What each caller's printing of outside text has always given: archive names in the
// install log, request parts in HTTP error texts, network text in diagnostics.
TEST(Text, PrintableForEachCaller) {
  // clang-format off
  struct Case {
    // `name` doubles a backslash, so an escape it writes can be told from the same characters in
    // the input; `ascii` leaves it single. `name` also escapes C1 characters, U+2028, U+2029 and
    // invalid bytes but keeps other text readable; `ascii` escapes each byte outside printable
    // ASCII; `masked` puts one ? for each ASCII control byte and leaves invalid bytes as they are.
    std::string in, name, ascii, masked;
  } cases[] = {
      {"", "", "", ""},
      {"plain text", "plain text", "plain text", "plain text"},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "a\\x0ab\\x0dc\\x09d", "a?b?c?d"},
      {"back\\slash", "back\\\\slash", "back\\slash", "back\\slash"},
      {std::string("\x00\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f", "\\x00\\x01\\x1f\\x7f", "????"},
      {"\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred", "?[31mred"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\\xc3\\xa9", "caf\xc3\xa9"},
      {"\xe4\xbd\xa0\xf0\x9f\x98\x80", "\xe4\xbd\xa0\xf0\x9f\x98\x80", "\\xe4\\xbd\\xa0\\xf0\\x9f\\x98\\x80",
       "\xe4\xbd\xa0\xf0\x9f\x98\x80"},
      {"\xef\xbb\xbf", "\xef\xbb\xbf", "\\xef\\xbb\\xbf", "\xef\xbb\xbf"},                  // BOM
      {"\xc2\x85\xc2\x9f\xc2\xa0", "\\u0085\\u009f\xc2\xa0", "\\xc2\\x85\\xc2\\x9f\\xc2\\xa0",  // C1, NBSP
       "\xc2\x85\xc2\x9f\xc2\xa0"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029", "\\xe2\\x80\\xa8\\xe2\\x80\\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},
      {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf", "\xc0\xaf"},                               // overlong '/'
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", "\\xe0\\x80\\xaf", "\xe0\x80\xaf"},
      {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf", "\\xf0\\x80\\x80\\xaf", "\xf0\x80\x80\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80", "\xed\xa0\x80"},             // surrogate U+D800
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80", "\xf4\x90\x80\x80"},  // above U+10FFFF
      {"\xf5\x80", "\\xf5\\x80", "\\xf5\\x80", "\xf5\x80"},
      {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe", "\xff\xfe"},
      {"\x80\xbf", "\\x80\\xbf", "\\x80\\xbf", "\x80\xbf"},                               // stray continuations
      {"a\xe4\xbd", "a\\xe4\\xbd", "a\\xe4\\xbd", "a\xe4\xbd"},                           // cut off at the end
      {"\xe4\xbdz", "\\xe4\\xbdz", "\\xe4\\xbdz", "\xe4\xbdz"},
      // Only the diagnostics' form is short: 80 bytes at most, ending on a character boundary.
      {std::string(79, 'a') + "\xc3\xa9", std::string(79, 'a') + "\xc3\xa9", std::string(79, 'a') + "\\xc3\\xa9",
       std::string(79, 'a')},
      {std::string(78, 'x') + "\n\n\n", std::string(78, 'x') + "\\n\\n\\n", std::string(78, 'x') + "\\x0a\\x0a\\x0a",
       std::string(78, 'x') + "??"},
      {std::string(100, 'b'), std::string(100, 'b'), std::string(100, 'b'), std::string(80, 'b')},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(printable(c.in), c.name) << testing::PrintToString(c.in);
    EXPECT_EQ(printable(c.in, Printable::Ascii), c.ascii) << testing::PrintToString(c.in);
    // The 80-byte limit comes from utf8_prefix, before masking, and one byte turns into one ?, so
    // the length holds. 78 x and three line feeds are cut to 80 bytes and end in two ?; 79 a and é
    // make 81, and the cut falls back to 79.
    EXPECT_EQ(printable(utf8_prefix(c.in, 80), Printable::Masked), c.masked) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, ErrorTextNamesTheFirstInvalidSequence) {
  // clang-format off
  struct Case {
    std::string in;
    // No value means valid text. The count is of the bytes that made a proper start before the one
    // that broke it, at least 1: F0 9F 98 x gives 3, while ED A0 80 gives 1 because A0 cannot
    // follow ED. Text that ends within such a start is "incomplete", without a count. The index is
    // in bytes.
    std::optional<std::string> text;
  } cases[] = {
      {"", std::nullopt},
      {"valid \xe4\xbb\xbb\xe5\x8a\xa1 \xf0\x9f\x98\x80", std::nullopt},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xf5", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xe0\x80\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xc2", "incomplete utf-8 byte sequence from index 0"},
      {"a\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 1"},
      {"\xf0\x9f\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf0\x9fx", "invalid utf-8 sequence of 2 bytes from index 0"},
      {std::string(1000, 'a') + "\xe4\xbdx", "invalid utf-8 sequence of 2 bytes from index 1000"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(utf8_error_text(c.in), c.text) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace tolva
