#pragma once
// The standard reason phrases of HTTP status codes: a response's `reason` and the error
// texts that name a status use these, whatever words the server sent.

#include <string_view>

namespace tolva {

// The standard reason phrase, or "" for an unknown code.
std::string_view reason_phrase(long status);

}  // namespace tolva
