#pragma once
// What a user is shown of a program's failure output. Node.js programs print each error
// with its stack, often the same error many times over; the person reading a toast needs
// the messages, and the whole output belongs in a log.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolva {

inline constexpr std::size_t kSummaryLines = 6;
inline constexpr std::size_t kSummaryLineBytes = 300;

// The first message lines of `output`, joined with "\n": stack frames ("    at …", "… N lines
// matching …"), the properties Node.js prints after an error's frames ("{ code: … }"),
// blank lines, leading time stamps and repeats are left out, as are the remains of such a
// block where the output was cut before its start. At most kSummaryLines lines of at most
// kSummaryLineBytes bytes each (a longer one is cut at a character and ends in "…"). When
// nothing but frames is there, the first lines as they are, within the same bounds.
std::string error_summary(std::string_view output);

}  // namespace tolva
