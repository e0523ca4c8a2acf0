#pragma once
// Text helpers: UTF-8 validation and lossy decoding, Unicode White_Space trimming, and
// outside text made safe for a log line.

#include <optional>
#include <string>
#include <string_view>

namespace tolva {

bool is_valid_utf8(std::string_view bytes);
// Every invalid sequence becomes U+FFFD, one replacement per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
// Trims characters with the Unicode White_Space property at both ends (U+0009–U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
// Text that is not valid UTF-8 loses only ASCII white space at its ends; other bytes stay.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Trims the bytes of `set` at both ends, and nothing else.
std::string_view trim(std::string_view s, std::string_view set);
// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);
bool starts_with(std::string_view s, std::string_view prefix);
// An address without the "/" characters at its end, so that paths can be appended to it.
std::string without_trailing_slashes(std::string s);

// How text from outside is written into a log or error line, so that none of it can start
// a line of its own or pass for something the program wrote.
enum class Printable {
  // Control characters (C0, DEL, C1, the line and paragraph separators) and backslashes as
  // escapes ("\n", "\x1b", "\u0085", "\\"), bytes that are not UTF-8 as "\xHH", the rest
  // as it is: archive and file names.
  Escaped,
  // Printable ASCII as it is, every other byte as "\xHH": request parts in HTTP errors.
  Ascii,
  // C0 controls and DEL as "?", every other byte as it is: network text in diagnostics.
  Masked,
};
std::string printable(std::string_view text, Printable how = Printable::Escaped);

// The first invalid UTF-8 sequence worded as a decoder reports it ("invalid utf-8 sequence
// of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 3"); nothing when
// the bytes are valid.
std::optional<std::string> utf8_error_text(std::string_view bytes);

}  // namespace tolva
