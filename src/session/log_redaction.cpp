#include "session/log_redaction.hpp"

#include "core/text.hpp"

namespace tolva {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at `i` in `text`, letters compared without case.
bool folded_at(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (fold_ascii(text[i + k]) != word[k]) return false;
  return true;
}

}  // namespace

// Every member name of every event passes here: no copy, each word tried only where its
// first letter is.
bool is_secret_name(std::string_view key) {
  if ((key.size() == 4 || key.size() == 13) && folded_at(key, 0, key.size() == 4 ? "auth" : "authorization"))
    return true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    switch (fold_ascii(key[i])) {
      case 't':
        if (folded_at(key, i, "token")) return true;
        break;
      case 's':
        if (folded_at(key, i, "secret")) return true;
        break;
      case 'p':
        if (folded_at(key, i, "password")) return true;
        break;
      case 'a':
        if (folded_at(key, i, "apikey") || folded_at(key, i, "api_key")) return true;
        break;
      default: break;
    }
  }
  return false;
}

Json redact_secrets(const Json& v, std::string_view token) {
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A token can be a key as well as a value.
      std::string key = it.key();
      if (!token.empty()) key = redact_secrets(Json(key), token).get<std::string>();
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
      pos += 10;
    }
    return s;
  }
  return v;
}

std::string hello_log_text(const std::string& compact_payload) {
  if (compact_payload.size() <= 1000) return compact_payload;
  return std::string(utf8_prefix(compact_payload, 1000)) + "...";
}

void append_event_trace_preview(std::string& out, std::string_view t) {
  if (t.size() <= 500) {
    out += t;
    return;
  }
  // 200 characters, not bytes: walk the lead bytes.
  std::size_t i = 0;
  int chars = 0;
  while (i < t.size() && chars < 200) {
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  out += t.substr(0, i);
  out += "...";
}

}  // namespace tolva
