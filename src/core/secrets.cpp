#include "core/secrets.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/text.hpp"

namespace tolva {

namespace {

char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` (lower case) at `i` in `text`, letters compared without case.
bool folded_at(std::string_view text, std::size_t i, std::string_view word) {
  if (i > text.size() || text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (fold_ascii(text[i + k]) != word[k]) return false;
  return true;
}

bool folded_contains(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (folded_at(text, i, word)) return true;
  return false;
}

bool folded_equals(std::string_view text, std::string_view word) {
  return text.size() == word.size() && folded_at(text, 0, word);
}

// The prepared search over one set of secrets: which secrets may begin at a byte.
struct Matcher {
  std::vector<std::string> secrets;                        // longest first
  std::array<std::vector<std::uint32_t>, 256> starting{};  // by the secret's first byte as written
  std::vector<std::uint32_t> all;                          // an escape ('%', '\') may begin any
  std::array<bool, 256> look{};                            // bytes the scan must stop at
  // The first two bytes of every secret as written plainly, so that most bytes that begin
  // one are passed by one look.
  std::vector<bool> pairs = std::vector<bool>(1 << 16);
  std::size_t longest = 0;
};

std::shared_ptr<const Matcher> build_matcher(std::vector<std::string> secrets) {
  auto m = std::make_shared<Matcher>();
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  m->secrets = std::move(secrets);
  for (std::uint32_t i = 0; i < m->secrets.size(); ++i) {
    const auto& s = m->secrets[i];
    m->starting[static_cast<unsigned char>(s[0])].push_back(i);
    m->pairs[static_cast<unsigned char>(s[0]) << 8 | static_cast<unsigned char>(s[1])] = true;
    m->all.push_back(i);
    m->longest = std::max(m->longest, s.size());
  }
  for (int c = 0; c < 256; ++c) {
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    m->look[static_cast<std::size_t>(c)] = control || c >= 0x80 || c == ':' || c == '%' || c == '\\' ||
                                           !m->starting[static_cast<std::size_t>(c)].empty();
  }
  return m;
}

struct Sources {
  std::mutex mu;
  std::set<std::string> remembered;
  std::uint64_t generation = 1;
  std::vector<std::pair<std::string, SecretSource>> sources;
  // What the current matcher was built from.
  std::uint64_t built_generation = 0;
  std::vector<SecretList> built_lists;
  std::shared_ptr<const Matcher> matcher;
};

Sources& sources() {
  static Sources* s = new Sources();  // never destroyed: loggers on other threads outlive exit handlers
  return *s;
}

// The matcher for the secrets known now. The sources are asked outside the lock: one may
// take a while to read its files, and it must not hold up the others' lines.
std::shared_ptr<const Matcher> current_matcher() {
  auto& st = sources();
  std::vector<SecretSource> asks;
  {
    std::lock_guard lk(st.mu);
    asks.reserve(st.sources.size());
    for (const auto& [_, s] : st.sources) asks.push_back(s);
  }
  std::vector<SecretList> lists;
  lists.reserve(asks.size());
  for (const auto& ask : asks) lists.push_back(ask());
  std::lock_guard lk(st.mu);
  if (st.matcher && st.built_generation == st.generation && st.built_lists == lists) return st.matcher;
  std::vector<std::string> all(st.remembered.begin(), st.remembered.end());
  for (const auto& l : lists)
    if (l)
      for (const auto& s : *l)
        if (s.size() >= kMinSecretLength) all.push_back(s);
  st.matcher = build_matcher(std::move(all));
  st.built_generation = st.generation;
  st.built_lists = std::move(lists);
  return st.matcher;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `i`, or -1.
long hex4(std::string_view t, std::size_t i) {
  if (i > t.size() || t.size() - i < 4) return -1;
  long v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(t[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

std::size_t put_utf8(char* out, unsigned long cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// A JSON "\uXXXX" escape (a surrogate pair as one) at `i`: the bytes it stands for and
// its length in the text; length 0 when there is none.
std::size_t unicode_escape(std::string_view t, std::size_t i, char* bytes, std::size_t* n) {
  if (t.size() - i < 6 || t[i] != '\\' || t[i + 1] != 'u') return 0;
  long cp = hex4(t, i + 2);
  if (cp < 0) return 0;
  std::size_t len = 6;
  if (cp >= 0xD800 && cp <= 0xDBFF && t.size() - i >= 12 && t[i + 6] == '\\' && t[i + 7] == 'u') {
    const long lo = hex4(t, i + 8);
    if (lo >= 0xDC00 && lo <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      len = 12;
    }
  }
  *n = put_utf8(bytes, static_cast<unsigned long>(cp));
  return len;
}

struct Match {
  std::size_t end = std::string_view::npos;
  bool partial = false;  // the text ended while it still matched
  bool found() const { return end != std::string_view::npos; }
};

// `s` written at `i` in `t`, each byte as it is, percent-encoded (either case of hex),
// JSON-escaped ("\/", "\"", "\\") or as a "\uXXXX" escape; forms may mix. With
// `partial_end`, a text that ends while it matches counts as a (partial) match.
Match match_at(std::string_view t, std::size_t i, std::string_view s, bool partial_end) {
  std::size_t k = 0;
  while (k < s.size()) {
    if (i >= t.size()) return partial_end && k > 0 ? Match{t.size(), true} : Match{};
    const char c = t[i];
    if (c == s[k]) {
      // A '%' or '\' of the secret itself may also be the start of an escape: try the
      // plain byte first, then the escape.
      if (c != '%' && c != '\\') {
        ++i;
        ++k;
        continue;
      }
      if (auto m = match_at(t, i + 1, s.substr(k + 1), partial_end); m.found()) return m;
    }
    if (c == '%') {
      if (t.size() - i < 3)
        return partial_end && (t.size() - i == 1 || hex_value(t[i + 1]) >= 0) ? Match{t.size(), true} : Match{};
      const int hi = hex_value(t[i + 1]), lo = hex_value(t[i + 2]);
      if (hi < 0 || lo < 0 || static_cast<char>(hi * 16 + lo) != s[k]) return {};
      i += 3;
      ++k;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= t.size()) return partial_end ? Match{t.size(), true} : Match{};
      const char e = t[i + 1];
      if ((e == '/' || e == '"' || e == '\\' || e == '\'') && e == s[k]) {
        i += 2;
        ++k;
        continue;
      }
      if (e == 'u') {
        char bytes[4];
        std::size_t n = 0;
        const std::size_t len = unicode_escape(t, i, bytes, &n);
        if (len == 0) {
          const bool cut = t.size() - i < 6;
          return partial_end && cut ? Match{t.size(), true} : Match{};
        }
        if (s.size() - k < n || s.compare(k, n, bytes, n) != 0) return {};
        i += len;
        k += n;
        continue;
      }
    }
    return {};
  }
  return Match{i, false};
}

// Credential headers: the usual names, and any hyphenated name of a key, a token, a
// secret, a password or an authorisation.
bool is_credential_header(std::string_view name) {
  for (std::string_view n : {"authorization", "proxy-authorization", "cookie", "set-cookie"})
    if (folded_equals(name, n)) return true;
  if (name.find('-') == std::string_view::npos) return false;
  for (std::string_view w : {"key", "token", "secret", "password", "auth"})
    if (folded_contains(name, w)) return true;
  return false;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The value of a credential header whose ':' is at `colon`: where the redaction begins
// (after the spaces, the opening quote and an authorisation scheme) and where the value
// ends (at its closing quote, the line's end or the text's). Nothing when the name before
// the colon is no credential header's or the value is empty. A name that reaches back
// into what was redacted (up to `floor`) was no name.
std::optional<std::pair<std::size_t, std::size_t>> header_value(std::string_view t, std::size_t colon,
                                                                std::size_t floor) {
  std::size_t j = colon;
  while (j > 0 && (t[j - 1] == ' ' || t[j - 1] == '\t')) --j;
  if (j > 0 && (t[j - 1] == '"' || t[j - 1] == '\'')) {
    --j;
    if (j > 0 && t[j - 1] == '\\') --j;
  }
  const std::size_t name_end = j;
  while (j > floor && is_name_char(t[j - 1])) --j;
  if (j < floor || j == name_end || (j == floor && floor > 0)) return std::nullopt;
  const char first = fold_ascii(t[j]);
  if (first < 'a' || first > 'z' || !is_credential_header(t.substr(j, name_end - j))) return std::nullopt;

  std::size_t v = colon + 1;
  while (v < t.size() && (t[v] == ' ' || t[v] == '\t')) ++v;
  std::string_view quote;
  if (v < t.size() && (t[v] == '"' || t[v] == '\''))
    quote = t.substr(v, 1);
  else if (t.size() - v >= 2 && t[v] == '\\' && (t[v + 1] == '"' || t[v + 1] == '\''))
    quote = t.substr(v, 2);
  v += quote.size();
  std::size_t end;
  if (!quote.empty()) {
    end = t.find(quote, v);
    const std::size_t line = t.find('\n', v);
    if (end == std::string_view::npos || line < end) end = std::min(line, t.size());
  } else {
    end = v;
    while (end < t.size() && t[end] != '\n' && t[end] != '\r' && t[end] != '"' && t[end] != '\'') ++end;
  }
  for (std::string_view scheme : {"bearer ", "basic ", "token ", "digest ", "bot ", "negotiate "})
    if (folded_at(t, v, scheme) && v + scheme.size() < end) {
      v += scheme.size();
      break;
    }
  while (end > v && (t[end - 1] == ' ' || t[end - 1] == '\t')) --end;
  if (end <= v) return std::nullopt;
  return std::pair{v, end};
}

// The length of a valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
  const unsigned char c = b(0);
  const std::size_t left = t.size() - i;
  const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Past a terminal escape sequence that begins with ESC at `i`.
std::size_t past_escape(std::string_view t, std::size_t i) {
  std::size_t j = i + 1;
  if (j >= t.size()) return j;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  if (t[j] == '[') {
    ++j;
    while (j < t.size() && at(j) >= 0x30 && at(j) <= 0x3F) ++j;
    while (j < t.size() && at(j) >= 0x20 && at(j) <= 0x2F) ++j;
    if (j < t.size() && at(j) >= 0x40 && at(j) <= 0x7E) ++j;
    return j;
  }
  if (t[j] == ']') {
    // An operating-system command (a title, a link target) runs to BEL or ESC \, never
    // past the line.
    ++j;
    while (j < t.size() && t[j] != '\x07' && t[j] != '\n' && !(t[j] == '\x1b' && j + 1 < t.size() && t[j + 1] == '\\'))
      ++j;
    if (j < t.size() && t[j] == '\x07') return j + 1;
    if (j < t.size() && t[j] == '\x1b') return j + 2;
    return j;
  }
  if (at(j) >= 0x40 && at(j) <= 0x5F) return j + 1;
  return j;
}

// How much of the text's start is the end of a secret (a text cut from a longer one).
std::size_t partial_secret_at_start(std::string_view t, const Matcher& m) {
  std::size_t longest = 0;
  for (const auto& s : m.secrets)
    for (std::size_t k = 1; k < s.size(); ++k) {
      const auto hit = match_at(t, 0, std::string_view(s).substr(k), false);
      if (hit.found()) {
        longest = std::max(longest, hit.end);
        break;  // smaller k matched the longer tail
      }
    }
  return longest;
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The filtered text, or nothing when `t` passes unchanged.
std::optional<std::string> run_filter(std::string_view t, const Matcher& m, bool cut_start, bool cut_end) {
  std::string out;
  bool changed = false;
  std::size_t run = 0;       // the first byte not yet copied
  std::size_t redacted = 0;  // the end of the last redaction
  const auto flush = [&](std::size_t to) {
    if (!changed) {
      out.reserve(t.size() + 16);
      changed = true;
    }
    out.append(t.data() + run, to - run);
  };
  std::size_t i = 0;
  if (cut_start && !m.secrets.empty()) {
    if (std::size_t skip = partial_secret_at_start(t, m); skip > 0) {
      flush(0);
      i = run = redacted = skip;
    }
  }
  while (i < t.size()) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (!m.look[c]) {
      ++i;
      continue;
    }
    const bool escape = c == '%' || c == '\\';
    // A plain start needs a second byte that goes on one (or an escape, or the text's end,
    // where a cut one may end).
    const auto next = [&] { return static_cast<unsigned char>(t[i + 1]); };
    const bool may_begin = escape || (!m.starting[c].empty() && (i + 1 >= t.size() || next() == '%' || next() == '\\' ||
                                                                 m.pairs[c << 8 | next()]));
    static const std::vector<std::uint32_t> none;
    const auto& candidates = !may_begin ? none : escape ? m.all : m.starting[c];
    bool hit = false;
    for (std::uint32_t idx : candidates) {
      const auto found = match_at(t, i, m.secrets[idx], cut_end);
      if (!found.found()) continue;
      flush(i);
      if (!found.partial) out += kRedacted;  // a cut secret's start just goes
      i = run = redacted = found.end;
      hit = true;
      break;
    }
    if (hit) continue;
    if (c == ':') {
      if (auto value = header_value(t, i, redacted)) {
        flush(value->first);
        out += kRedacted;
        i = run = redacted = value->second;
        continue;
      }
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F) {
      if (c == '\t' || c == '\n') {
        ++i;
        continue;
      }
      flush(i);
      // A carriage return alone ends a line as a terminal shows it (a progress line drawn
      // over); before a line feed it is that line's end already.
      if (c == '\r' && (i + 1 >= t.size() || t[i + 1] != '\n')) out += '\n';
      i = run = c == 0x1B ? past_escape(t, i) : i + 1;
      continue;
    }
    if (c < 0x80) {  // a secret's first byte that began none here
      ++i;
      continue;
    }
    if (const std::size_t n = utf8_sequence(t, i); n > 0) {
      if (n == 2 && c == 0xC2 && static_cast<unsigned char>(t[i + 1]) <= 0x9F) {  // C1 controls
        flush(i);
        i = run = i + 2;
        continue;
      }
      i += n;
      continue;
    }
    flush(i);
    if (c > 0x9F) out += kReplacement;  // a raw C1 byte goes without a trace
    i = run = i + 1;
  }
  if (!changed) return std::nullopt;
  out.append(t.data() + run, t.size() - run);
  return out;
}

std::string filtered(std::string_view text, bool cut_start, bool cut_end) {
  auto m = current_matcher();
  auto out = run_filter(text, *m, cut_start, cut_end);
  return out ? std::move(*out) : std::string(text);
}

bool filter_tree(OrderedJson& v, const Matcher& m) {
  if (v.is_string()) {
    auto out = run_filter(v.get_ref<const std::string&>(), m, false, false);
    if (!out) return false;
    v = std::move(*out);
    return true;
  }
  bool changed = false;
  if (v.is_array()) {
    for (auto& e : v) changed = filter_tree(e, m) || changed;
    return changed;
  }
  if (!v.is_object()) return false;
  bool renamed = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    changed = filter_tree(it.value(), m) || changed;
    if (!renamed && run_filter(it.key(), m, false, false)) renamed = true;
  }
  if (renamed) {
    OrderedJson out = OrderedJson::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto key = run_filter(it.key(), m, false, false);
      out[key ? *key : it.key()] = std::move(it.value());
    }
    v = std::move(out);
  }
  return changed || renamed;
}

bool tree_needs_filter(const OrderedJson& v, const Matcher& m) {
  if (v.is_string()) return run_filter(v.get_ref<const std::string&>(), m, false, false).has_value();
  if (v.is_array()) {
    for (const auto& e : v)
      if (tree_needs_filter(e, m)) return true;
    return false;
  }
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (tree_needs_filter(it.value(), m) || run_filter(it.key(), m, false, false)) return true;
  return false;
}

}  // namespace

void remember_secret(std::string_view secret) {
  if (secret.size() < kMinSecretLength) return;
  auto& st = sources();
  std::lock_guard lk(st.mu);
  if (st.remembered.emplace(secret).second) ++st.generation;
}

void register_secret_source(std::string_view name, SecretSource source) {
  auto& st = sources();
  std::lock_guard lk(st.mu);
  for (auto& [n, s] : st.sources)
    if (n == name) {
      s = std::move(source);
      ++st.generation;
      return;
    }
  st.sources.emplace_back(std::string(name), std::move(source));
  ++st.generation;
}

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

std::string filter_outgoing(std::string_view text) { return filtered(text, false, false); }

std::string filter_outgoing_cut_start(std::string_view text) { return filtered(text, true, false); }

std::string filtered_head(std::string_view text, std::size_t max_bytes, bool* cut) {
  auto m = current_matcher();
  // Any secret that begins before the cut lies whole within the window: the longest form
  // a byte takes is a six-byte escape.
  const std::size_t window = max_bytes + 6 * m->longest + 16;
  const bool shortened = text.size() > window;
  auto out = run_filter(shortened ? text.substr(0, window) : text, *m, false, shortened);
  std::string kept = out ? std::move(*out) : std::string(shortened ? text.substr(0, window) : text);
  const bool over = kept.size() > max_bytes;
  if (over) kept.resize(utf8_prefix(kept, max_bytes).size());
  if (cut) *cut = over || (shortened && kept.size() < text.size());
  return kept;
}

bool outgoing_json_needs_filter(const OrderedJson& value) {
  auto m = current_matcher();
  return tree_needs_filter(value, *m);
}

bool filter_outgoing_json(OrderedJson& value) {
  auto m = current_matcher();
  return filter_tree(value, *m);
}

}  // namespace tolva
