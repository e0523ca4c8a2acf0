/*
 * Turns JSON5 text into a Json tree by recursive descent, looking at one decoded character at a
 * time. parse_json5 runs a parser over the text; value() picks a reader from the first character,
 * and object() and array() call value() again for what they hold. The readers share one cursor and
 * leave it just past what they took, so the caller goes on from there. A fault is thrown from
 * whatever depth it is met at, carrying the cursor's line and column, and parse_json5 turns it
 * into a failed Result.
 */
#include "core/json5.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

namespace tolva {

namespace {

// As deep as parse_json goes: the tree is written back recursively.
constexpr std::size_t kMaxDepth = 128;
// Lies above 0x10FFFF, so no decoded character can equal it. It is also above 0x80, which is why
// is_name_start has to rule it out by name.
constexpr char32_t kEnd = 0xFFFFFFFF;

// Carries a fault from any depth of the recursion to parse_json5, which catches it; callers see a
// Result instead.
struct Json5Error {
  Json5Fault fault;
};

bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool is_space(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case 0x0B:
    case 0x0C:
    case '\r':
    case ' ':
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    // The byte order mark counts as white space, so a text that starts with one needs no special
    // step.
    case 0xFEFF: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first: whatever is neither a digit nor a small letter is
// taken for A to F.
unsigned hex_value(char32_t c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Names as a script takes them: ASCII letters, $ and _; every other character beyond ASCII
// that is no white space is taken as a letter, which accepts a little more than the
// script's Unicode classes and refuses nothing they allow.
bool is_name_start(char32_t c) {
  return c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= 0x80 && c != kEnd && !is_space(c));
}
bool is_name_part(char32_t c) { return is_name_start(c) || is_digit(c); }

// Picks the shortest form that holds the value: U+20AC needs three bytes, 0xE0|0x2, 0x80|0x02 and
// 0x80|0x2C, which is E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

class Json5Parser {
 public:
  // The first character must be loaded here, since the readers look at cur_ before they advance.
  explicit Json5Parser(std::string_view text) : s_(text) { load(); }

  Json document() {
    Json v = value();
    skip_space();
    // White space and comments may follow the value; a second value or a stray bracket is an
    // error.
    if (cur_ != kEnd) invalid();
    return v;
  }

 private:
  // The character at pos_ is decoded once into cur_ (kEnd at the end) and its length kept.
  void load() {
    if (pos_ >= s_.size()) {
      cur_ = kEnd;
      len_ = 0;
      return;
    }
    const auto b0 = static_cast<unsigned char>(s_[pos_]);
    if (b0 < 0x80) {
      cur_ = b0;
      len_ = 1;
      return;
    }
    std::size_t n;
    char32_t c;
    // The smallest value a sequence of this length may stand for. It refuses overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
      n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
      return replaced();
    }
    // A sequence cut off by the end of the text must be caught before its missing bytes are read.
    if (pos_ + n > s_.size()) return replaced();
    for (std::size_t i = 1; i < n; ++i) {
      const auto b = static_cast<unsigned char>(s_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return replaced();
      c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return replaced();
    cur_ = c;
    len_ = n;
  }

  // A byte that begins no UTF-8 character reads as U+FFFD, as the gateway's text decoder
  // reads it.
  void replaced() {
    cur_ = 0xFFFD;
    // One byte is passed over, not the length the lead byte announced, so a quote right after a
    // broken lead byte still closes its string.
    len_ = 1;
  }

  void advance() {
    if (cur_ == kEnd) return;
    const char32_t was = cur_;
    pos_ += len_;
    // A CR LF pair ends one line, at its LF.
    if (was == '\n' || was == 0x2028 || was == 0x2029 || (was == '\r' && (pos_ >= s_.size() || s_[pos_] != '\n'))) {
      ++line_;
      col_ = 1;
    } else {
      // Columns count decoded characters, not bytes.
      ++col_;
    }
    load();
  }

  // Reports the place of the current character, so a check has to fail before the cursor moves on
  // if it is to name the right spot.
  [[noreturn]] void error(const std::string& what, bool too_deep = false) const {
    throw Json5Error{Json5Fault{line_, col_, what, too_deep}};
  }

  [[noreturn]] void invalid() const {
    if (cur_ == kEnd) error("unexpected end of input");
    std::string shown;
    // Characters that would not show between quotes are named by number instead, a tab as U+0009.
    // Four digits are enough, as the controls and white space that get there lie below 0x10000.
    if (cur_ >= 0x20 && cur_ != 0x7F && !is_space(cur_)) {
      shown = "'";
      append_utf8(shown, cur_);
      shown += "'";
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown = "U+";
      for (int shift = 12; shift >= 0; shift -= 4) shown.push_back(kHex[(cur_ >> shift) & 0xF]);
    }
    error("invalid character " + shown);
  }

  void expect(char32_t c) {
    if (cur_ != c) invalid();
    advance();
  }

  void skip_space() {
    for (;;) {
      if (is_space(cur_)) {
        advance();
      } else if (cur_ == '/') {
        advance();
        if (cur_ == '/') {
          while (cur_ != kEnd && !is_line_terminator(cur_)) advance();
        } else if (cur_ == '*') {
          advance();
          for (;;) {
            if (cur_ == kEnd) error("unterminated comment");
            const char32_t c = cur_;
            advance();
            if (c == '*' && cur_ == '/') {
              advance();
              break;
            }
          }
        } else {
          invalid();
        }
      } else {
        return;
      }
    }
  }

  Json value() {
    skip_space();
    switch (cur_) {
      case '{': return object();
      case '[': return array();
      case '"':
      case '\'': return Json(string());
      case 'n': word("null"); return Json(nullptr);
      case 't': word("true"); return Json(true);
      case 'f': word("false"); return Json(false);
      default:
        if (cur_ == '+' || cur_ == '-' || cur_ == '.' || cur_ == 'I' || cur_ == 'N' || is_digit(cur_)) return number();
        invalid();
    }
  }

  // Checks just the letters of the word. In "nullx" the x is left at the cursor, and the caller
  // refuses it when it looks for a comma, a closing bracket or the end.
  void word(std::string_view w) {
    for (char c : w) expect(static_cast<unsigned char>(c));
  }

  void enter() {
    // 128 open containers pass and the 129th fails, which also bounds the recursion of value().
    // object() and array() lower the count when they close; after an error the parser is given up,
    // so nothing has to restore it.
    if (++depth_ > kMaxDepth) error("nested too deeply", true);
  }

  Json object() {
    enter();
    advance();
    Json obj = Json::object();
    skip_space();
    while (cur_ != '}') {
      std::string key = (cur_ == '"' || cur_ == '\'') ? string() : name();
      skip_space();
      expect(':');
      // Later members replace earlier ones of the same name, as in a script.
      obj[std::move(key)] = value();
      skip_space();
      // The loop test runs again after the comma, so "{a:1,}" ends normally. "{,}" fails, because
      // name() finds no name at the comma.
      if (cur_ == ',') {
        advance();
        skip_space();
      } else if (cur_ != '}') {
        invalid();
      }
    }
    advance();
    --depth_;
    return obj;
  }

  Json array() {
    enter();
    advance();
    Json arr = Json::array();
    skip_space();
    while (cur_ != ']') {
      arr.push_back(value());
      skip_space();
      // A trailing comma is accepted as in object(); in "[,]" it is value() that refuses the
      // comma.
      if (cur_ == ',') {
        advance();
        skip_space();
      } else if (cur_ != ']') {
        invalid();
      }
    }
    advance();
    --depth_;
    return arr;
  }

  char32_t hex_digits(int count) {
    char32_t v = 0;
    for (int i = 0; i < count; ++i) {
      if (!is_hex(cur_)) invalid();
      v = (v << 4) | hex_value(cur_);
      advance();
    }
    return v;
  }

  // After "\u": the code unit, joined with a following low half; a half alone is U+FFFD.
  char32_t unicode_escape() {
    const char32_t unit = hex_digits(4);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return 0xFFFD;
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    // Peeks at the raw byte after the backslash, so that another escape such as "\n" is left for
    // string() to read.
    if (cur_ != '\\' || pos_ + 1 >= s_.size() || s_[pos_ + 1] != 'u') return 0xFFFD;
    // Look ahead for the low half without giving up the place if it is not one.
    const std::size_t pos = pos_, col = col_;
    advance();
    advance();
    const char32_t low = hex_digits(4);
    // Each half gives ten bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200, which is
    // U+1F600.
    if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    pos_ = pos;
    col_ = col;
    load();
    return 0xFFFD;
  }

  std::string string() {
    // Only the same kind of quote ends the string; the other kind is plain text inside it.
    const char32_t quote = cur_;
    advance();
    std::string out;
    for (;;) {
      if (cur_ == kEnd) error("unterminated string");
      if (cur_ == quote) {
        advance();
        return out;
      }
      // A raw CR or LF is refused, but U+2028 and U+2029 may stand in a string as they are.
      if (cur_ == '\n' || cur_ == '\r') invalid();
      if (cur_ != '\\') {
        append_utf8(out, cur_);
        advance();
        continue;
      }
      advance();
      const char32_t c = cur_;
      switch (c) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '0':
          advance();
          // "\0" followed by a digit would look like an octal escape, so it is refused; the digits
          // 1 to 9 after a backslash are refused below.
          if (is_digit(cur_)) invalid();
          out.push_back('\0');
          continue;
        case 'x':
          advance();
          append_utf8(out, hex_digits(2));
          continue;
        case 'u':
          advance();
          append_utf8(out, unicode_escape());
          continue;
        case '\r':
          // A line continuation: the escaped line break is no part of the text.
          advance();
          if (cur_ == '\n') advance();
          continue;
        case '\n':
        case 0x2028:
        // An escaped line break adds nothing to the text; the shared advance below steps over it.
        case 0x2029: break;
        default:
          if (c == kEnd) error("unterminated string");
          if (is_digit(c)) invalid();
          // Any other escaped character stands for itself, quotes and the backslash included.
          append_utf8(out, c);
      }
      // Cases that break still have the cursor on the escaped character. Those that continue have
      // already moved past theirs, and a second step would lose a character.
      advance();
    }
  }

  std::string name() {
    std::string out;
    bool first = true;
    for (;;) {
      char32_t c = cur_;
      if (c == '\\') {
        advance();
        if (cur_ != 'u') invalid();
        advance();
        c = hex_digits(4);
        if (!(first ? is_name_start(c) : is_name_part(c))) error("invalid identifier escape");
        append_utf8(out, c);
      } else if (first ? is_name_start(c) : is_name_part(c)) {
        append_utf8(out, cur_);
        advance();
      } else {
        // An empty name is an error; otherwise the first character that fits no name ends it and
        // is left for object(), which wants a colon next.
        if (first) invalid();
        return out;
      }
      first = false;
    }
  }

  Json number() {
    bool negative = false;
    if (cur_ == '+' || cur_ == '-') {
      negative = cur_ == '-';
      advance();
    }
    if (cur_ == 'I') {
      word("Infinity");
      // nlohmann keeps infinities and NaN in the tree but writes them out as null.
      return Json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    if (cur_ == 'N') {
      word("NaN");
      return Json(std::numeric_limits<double>::quiet_NaN());
    }
    if (cur_ == '0') {
      advance();
      if (cur_ == 'x' || cur_ == 'X') {
        advance();
        return hex_number(negative);
      }
      // "01" is refused here, while "0", "0.5" and "0e1" go on with the zero already read.
      if (is_digit(cur_)) invalid();
      return decimal_number(negative, "0");
    }
    return decimal_number(negative, "");
  }

  Json hex_number(bool negative) {
    if (!is_hex(cur_)) invalid();
    std::uint64_t u = 0;
    double d = 0;
    bool big = false;
    while (is_hex(cur_)) {
      const unsigned h = hex_value(cur_);
      // Once u exceeds 0x0FFFFFFFFFFFFFFF, another shift by four would push bits out, so counting
      // goes on as a double. A 1 and sixteen zeros switch at the last digit: 2^60 * 16 = 2^64.
      if (!big && u > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
        big = true;
        d = static_cast<double>(u);
      }
      if (big)
        d = d * 16 + h;
      else
        u = (u << 4) | h;
      advance();
    }
    if (big) return Json(negative ? -d : d);
    return integer(negative, u);
  }

  // Keeps a whole number exact where 64 bits allow: signed if it fits, unsigned above that, and a
  // double for negatives below the signed range.
  static Json integer(bool negative, std::uint64_t u) {
    if (!negative) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Json(static_cast<std::int64_t>(u));
      return Json(u);
    }
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Json(-static_cast<std::int64_t>(u));
    // The lowest int64 has a magnitude one above the highest, so it cannot be made by negating an
    // int64 and needs its own case.
    if (u == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return Json(std::numeric_limits<std::int64_t>::min());
    return Json(-static_cast<double>(u));
  }

  // The rest of a decimal number; `whole` holds the digits already read.
  Json decimal_number(bool negative, std::string whole) {
    while (is_digit(cur_)) {
      whole.push_back(static_cast<char>(cur_));
      advance();
    }
    std::string fraction;
    bool point = false;
    if (cur_ == '.') {
      point = true;
      advance();
      while (is_digit(cur_)) {
        fraction.push_back(static_cast<char>(cur_));
        advance();
      }
    }
    // "5." and ".5" are both numbers, but a point alone is not.
    if (whole.empty() && fraction.empty()) invalid();
    std::string exponent;
    if (cur_ == 'e' || cur_ == 'E') {
      advance();
      if (cur_ == '+' || cur_ == '-') {
        if (cur_ == '-') exponent.push_back('-');
        advance();
      }
      if (!is_digit(cur_)) invalid();
      while (is_digit(cur_)) {
        exponent.push_back(static_cast<char>(cur_));
        advance();
      }
    }
    // Digits alone make an integer; a point or an exponent makes a float, so "5." and "1e3" are
    // floats and the integer reads of json.cpp refuse them. Digits too large for 64 bits fall
    // through and become a double as well.
    if (!point && exponent.empty()) {
      std::uint64_t u = 0;
      auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), u);
      if (ec == std::errc()) return integer(negative, u);
    }
    // Written out in full so that the conversion, which takes no locale, sees one form.
    std::string text = (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction) + "e" +
                       (exponent.empty() ? "0" : exponent);
    double d = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec == std::errc::result_out_of_range)
      d = exponent.starts_with('-') ? 0.0 : std::numeric_limits<double>::infinity();
    return Json(negative ? -d : d);
  }

  // A view, so the text must outlive the parser.
  std::string_view s_;
  // Byte offset of cur_, which spans len_ bytes; code that sets it directly must call load()
  // afterwards.
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  char32_t cur_ = kEnd;
  // Line and column of cur_, both counted from 1.
  std::size_t line_ = 1;
  std::size_t col_ = 1;
  std::size_t depth_ = 0;
};

}  // namespace

Result<Json> parse_json5(std::string_view text, Json5Fault& fault) {
  try {
    Json5Parser parser(text);
    return parser.document();
  } catch (Json5Error& e) {
    // The fault is written only on failure, so after a success the caller's object is as it was.
    // The message is built from it because e.fault has been moved from.
    fault = std::move(e.fault);
    // Text nested too deeply may be well-formed, so it gets another error kind than a syntax
    // fault.
    return fail(fault.too_deep ? ErrorKind::Other : ErrorKind::Parse,
                "line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ": " + fault.what);
  }
}

Result<Json> parse_json5(std::string_view text) {
  Json5Fault fault;
  return parse_json5(text, fault);
}

}  // namespace tolva
