#pragma once
// What a log line shows of a gateway payload: credentials taken out, long texts cut.

#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.hpp"
#include "core/secrets.hpp"

namespace tolva {

// Member values that carry credentials replaced, so a log line can show the rest: members
// named "auth" or "authorization", and any whose name mentions a token, secret, password
// or API key; also any literal occurrence of `token` in the remaining texts.
Json redact_secrets(const Json& v, std::string_view token = {});
// Payload text for the hello-ok log line: at most 1000 bytes, cut on a character
// boundary, then "..."; filtered before the cut, so no part of a secret is left at it.
std::string hello_log_text(const std::string& compact_payload);
// Adds the payload text of an event trace to `out`: over 500 bytes, the first 200
// characters then "..." (filtered before the cut, as above).
void append_event_trace_preview(std::string& out, std::string_view compact_payload);

// True when redact_secrets would take a value out of `v` for its member's name.
template <class J>
bool has_secret_name(const J& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it)
      if (is_secret_name(it.key()) || has_secret_name(it.value())) return true;
  } else if (v.is_array()) {
    for (const auto& e : v)
      if (has_secret_name(e)) return true;
  }
  return false;
}

// Whether a log line must show the payload with credentials taken out: a member is named
// for one (`secret_names`) or the text holds the token.
inline bool needs_redaction(bool secret_names, std::string_view compact_text, const std::string& token) {
  return secret_names || (!token.empty() && compact_text.find(token) != std::string_view::npos);
}

template <class J>
std::string redacted_text(const J& payload, const std::string& token) {
  if constexpr (std::is_same_v<J, Json>)
    return compact(redact_secrets(payload, token));
  else
    return compact(redact_secrets(Json(payload), token));
}

// The payload's compact text for a log line, with credentials taken out.
template <class J>
std::string loggable_text(const J& payload, const std::string& compact_text, const std::string& token) {
  return needs_redaction(has_secret_name(payload), compact_text, token) ? redacted_text(payload, token) : compact_text;
}

}  // namespace tolva
