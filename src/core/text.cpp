#include "core/text.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace tolva {

namespace {

struct Decoded {
  // The code point, or -1 when the bytes at the position do not start a valid sequence.
  std::int32_t cp;
  // Bytes taken: the whole sequence, or the maximal invalid subpart to replace as one.
  std::size_t len;
  // The text ends inside a sequence that was valid so far.
  bool cut_off = false;
};

// Decodes one character by the well-formed byte sequences of UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). A sequence that breaks off counts as one invalid
// subpart up to the byte that does not fit; that byte starts the next step.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  std::int32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {-1, 1};
  }
  std::size_t taken = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + taken >= s.size()) return {-1, taken, true};
    const auto b = static_cast<unsigned char>(s[i + taken]);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {-1, taken};
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  return {cp, taken};
}

bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool is_ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == ' '; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.cp < 0) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto d = decode_at(bytes, i);
    if (d.cp < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(i, d.len));
    i += d.len;
  }
  return out;
}

// Text that is not valid UTF-8 has no reliable character boundaries at its ends, so only
// the ASCII white space there is removed and every other byte is kept as it is.
std::string_view trim_start(std::string_view s) {
  if (!is_valid_utf8(s)) {
    std::size_t i = 0;
    while (i < s.size() && is_ascii_white_space(s[i])) ++i;
    return s.substr(i);
  }
  std::size_t i = 0;
  while (i < s.size()) {
    auto d = decode_at(s, i);
    if (!is_white_space(d.cp)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  if (!is_valid_utf8(s)) {
    std::size_t n = s.size();
    while (n > 0 && is_ascii_white_space(s[n - 1])) --n;
    return s.substr(0, n);
  }
  std::size_t n = s.size();
  while (n > 0) {
    std::size_t start = n - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto d = decode_at(s, start);
    if (!is_white_space(d.cp)) break;
    n = start;
  }
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim(std::string_view s, std::string_view set) {
  const auto first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(set) - first + 1);
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string printable(std::string_view s, Printable how) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto byte_escape = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_at(s, i);
    const std::string_view bytes = s.substr(i, d.len);
    i += d.len;
    if (d.cp >= 0x20 && d.cp < 0x7f) {
      if (d.cp == '\\' && how == Printable::Escaped)
        out += "\\\\";
      else
        out += bytes;
    } else if (d.cp >= 0 && d.cp < 0x80) {
      if (how == Printable::Masked)
        out += '?';
      else if (how == Printable::Escaped && d.cp == '\n')
        out += "\\n";
      else if (how == Printable::Escaped && d.cp == '\r')
        out += "\\r";
      else if (how == Printable::Escaped && d.cp == '\t')
        out += "\\t";
      else
        byte_escape(static_cast<unsigned char>(d.cp));
    } else if (how == Printable::Masked) {
      out += bytes;
    } else if (how == Printable::Escaped && d.cp >= 0) {
      // C1 controls act in some terminals; U+0085, U+2028 and U+2029 break lines in some viewers.
      if (d.cp <= 0x9f || d.cp == 0x2028 || d.cp == 0x2029) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.cp));
        out += buf;
      } else {
        out += bytes;
      }
    } else {
      for (unsigned char b : bytes) byte_escape(b);
    }
  }
  return out;
}

std::optional<std::string> utf8_error_text(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_at(s, i);
    if (d.cut_off) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    if (d.cp < 0)
      return "invalid utf-8 sequence of " + std::to_string(d.len) + " bytes from index " + std::to_string(i);
    i += d.len;
  }
  return std::nullopt;
}

}  // namespace tolva
