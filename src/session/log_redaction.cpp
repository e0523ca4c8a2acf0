/*
 * Prepares payloads for log lines in two steps: secrets are replaced in a rebuilt copy of the
 * tree, then its compact text is shortened. Callers redact first and pass the resulting text to
 * the shortening functions.
 */
#include "session/log_redaction.hpp"

#include "core/text.hpp"

namespace tolva {

Json redact_secrets(const Json& v, std::string_view token) {
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A token can be a key as well as a value.
      std::string key = it.key();
      if (!token.empty()) key = redact_secrets(Json(key), token).get<std::string>();
      // The name test takes the original key, and a match replaces the whole value, nested objects
      // included.
      out[key] = is_secret_name(it.key()) ? Json("[redacted]") : redact_secrets(it.value(), token);
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(redact_secrets(e, token));
    return out;
  }
  if (v.is_string() && !token.empty()) {
    std::string s = v.get<std::string>();
    std::size_t pos = 0;
    while ((pos = s.find(token, pos)) != std::string::npos) {
      s.replace(pos, token.size(), "[redacted]");
      // Steps over the 10-character marker, so a token such as "red" is not found again inside it.
      pos += 10;
    }
    return s;
  }
  return v;
}

std::string hello_log_text(const std::string& compact_payload) {
  if (compact_payload.size() <= 1000) return compact_payload;
  bool cut = false;
  std::string head = filtered_head(compact_payload, 1000, &cut);
  return cut ? head + "..." : head;
}

void append_event_trace_preview(std::string& out, std::string_view t) {
  if (t.size() <= 500) {
    out += t;
    return;
  }
  // 200 characters, not bytes: walk the lead bytes of a filtered head long enough for them.
  const std::string head = filtered_head(t, 800);
  t = head;
  std::size_t i = 0;
  int chars = 0;
  while (i < t.size() && chars < 200) {
    // One lead byte, then its continuation bytes: "é" (C3 A9) moves i by 2 and chars by 1.
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  out += t.substr(0, i);
  out += "...";
}

}  // namespace tolva
