#include "core/json.hpp"

#include <algorithm>
#include <cstring>
#include <array>
#include <optional>
#include <limits>
#include <set>
#include <vector>

namespace tolva {

namespace {

// Deeper documents are refused: writing them back recurses once per level, and a hostile
// reply nested a few hundred thousand levels deep would otherwise end the process.
constexpr std::size_t kMaxDepth = 128;

template <class J>
std::string dump_pretty(const J& v, bool final_line_feed) {
  std::string out = v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  if (final_line_feed) out.push_back('\n');
  return out;
}

// "[json.exception.parse_error.101] parse error at ..." reads better without the tag.
std::string strip_exception_tag(std::string_view what) {
  if (what.starts_with("[json.exception.")) {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Builds the tree itself so that a repeated member can be seen before it overwrites the
// first one, and so that the nesting depth stays bounded.
class DomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DomBuilder(bool reject_duplicates) : reject_duplicates_(reject_duplicates) {}
  // Repeats count only for these members at this depth.
  DomBuilder(std::size_t depth, std::initializer_list<std::string_view> keys)
      : reject_duplicates_(true), strict_depth_(depth), strict_keys_(keys.begin(), keys.end()) {}

  bool null() { return put(Json(nullptr)) != nullptr; }
  bool boolean(bool b) { return put(Json(b)) != nullptr; }
  bool number_integer(number_integer_t n) { return put(Json(n)) != nullptr; }
  bool number_unsigned(number_unsigned_t n) { return put(Json(n)) != nullptr; }
  bool number_float(number_float_t n, const string_t&) { return put(Json(n)) != nullptr; }
  bool string(string_t& s) { return put(Json(std::move(s))) != nullptr; }
  bool binary(binary_t& b) { return put(Json::binary(std::move(b))) != nullptr; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(string_t& k) {
    Json& obj = *stack_.back();
    if (reject_duplicates_ && counts(k) && obj.contains(k)) {
      error_ = "duplicate field `" + k + "`";
      return false;
    }
    // Lenient reads keep the last of repeated members, so the slot is simply reused.
    slot_ = &obj[k];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = strip_exception_tag(ex.what());
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Json* put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    // The parent's storage does not move while this child is open: nothing else is added
    // to the parent until the child ends.
    stack_.push_back(put(std::move(container)));
    return true;
  }

  bool counts(const std::string& k) const {
    if (!strict_depth_) return true;
    if (stack_.size() != *strict_depth_) return false;
    return strict_keys_.empty() || std::find(strict_keys_.begin(), strict_keys_.end(), k) != strict_keys_.end();
  }

  bool reject_duplicates_;
  std::optional<std::size_t> strict_depth_;
  std::vector<std::string_view> strict_keys_;
  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  std::string error_;
};

Result<Json> parse_once(std::string_view text, DomBuilder builder) {
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(strip_exception_tag(e.what()));
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

// nlohmann refuses a lone surrogate escape outright. Such texts are rare, so they are
// mended only once a read has failed, and read again.
Result<Json> parse_with(std::string_view text, const DomBuilder& builder) {
  auto first = parse_once(text, builder);
  if (first) return first;
  auto mended = with_lone_surrogates_replaced(text);
  if (!mended) return first;
  auto again = parse_once(*mended, builder);
  // A text that is wrong in some other way too keeps the error about the text as given.
  return again ? std::move(again) : std::move(first);
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Sees only the members of the top object that hold plain values; everything below is
// passed over without being kept, so no depth is too deep for it.
class TopLevelReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(number_integer_t n) { return put(Json(n)); }
  bool number_unsigned(number_unsigned_t n) { return put(Json(n)); }
  bool number_float(number_float_t n, const string_t&) { return put(Json(n)); }
  bool string(string_t& s) { return put(Json(std::move(s))); }
  bool binary(binary_t&) { return put(Json(nullptr)); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(string_t& k) {
    if (depth_ == 1) {
      key_ = k;
      // A member given twice cannot be told from its double: neither counts.
      if (!seen_.insert(k).second) repeated_.insert(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() {
    for (const auto& k : repeated_) out_.erase(k);
    return std::move(out_);
  }

 private:
  bool put(Json v) {
    if (depth_ == 1) out_[key_] = std::move(v);
    return depth_ > 0;  // a plain value at the top: not an object, nothing to read
  }
  bool open(bool object) {
    if (depth_ == 0 && !object) return false;
    ++depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  std::set<std::string> seen_;
  std::set<std::string> repeated_;
  Json out_ = Json::object();
};

// Escapes a text the way a debug rendering of a string does, so that the description of a
// value shows where quotes and control characters are.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

bool is_integer_type_name(std::string_view expected) {
  static constexpr std::array<std::string_view, 12> kNames = {"i8", "i16", "i32", "i64", "i128", "isize",
                                                              "u8", "u16", "u32", "u64", "u128", "usize"};
  for (auto n : kNames)
    if (n == expected) return true;
  return false;
}

// A JSON integer, or nothing for every other kind (3.0 included: it was written as a float).
template <class T>
Result<T> json_to_integer(const Json& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    return fail(type_mismatch(v, expected));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    } else {
      if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    }
    return fail(type_mismatch(v, expected));
  }
  return fail(type_mismatch(v, expected));
}

}  // namespace

std::string pretty(const Json& v, bool final_line_feed) { return dump_pretty(v, final_line_feed); }
std::string pretty(const OrderedJson& v, bool final_line_feed) { return dump_pretty(v, final_line_feed); }

namespace {

// Eight bytes at a time: true when one of them is a control character, '"' or '\\'.
bool needs_escape(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto zero_byte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  return (below_space | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\'))) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Plain runs are skipped a word at a time.
    while (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (needs_escape(word)) break;
      i += 8;
    }
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, sizeof esc);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string compact(const Json& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string compact(const OrderedJson& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }

Result<Json> parse_json(std::string_view text) { return parse_with(text, DomBuilder(false)); }
Result<Json> parse_json_strict(std::string_view text) { return parse_with(text, DomBuilder(true)); }
Result<Json> parse_json_strict_members(std::string_view text, std::size_t depth,
                                       std::initializer_list<std::string_view> keys) {
  return parse_with(text, DomBuilder(depth, keys));
}

std::optional<std::string> with_lone_surrogates_replaced(std::string_view text) {
  std::optional<std::string> out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 >= text.size()) break;
    if (text[i + 1] != 'u') {
      ++i;  // the escaped character, which may be a quote
      continue;
    }
    auto unit = hex4(text, i + 2);
    if (!unit) continue;  // malformed: the reader's to report
    bool lone = is_low_surrogate(*unit);
    if (is_high_surrogate(*unit)) {
      auto next = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' ? hex4(text, i + 8) : std::nullopt;
      if (next && is_low_surrogate(*next)) {
        i += 11;  // a whole pair
        continue;
      }
      lone = true;
    }
    if (lone) {
      if (!out) out.emplace(text);
      out->replace(i, 6, "\\ufffd");
    }
    i += 5;
  }
  return out;
}

Json readable_top_level_members(std::string_view text) {
  auto mended = with_lone_surrogates_replaced(text);
  const std::string_view readable = mended ? std::string_view(*mended) : text;
  TopLevelReader reader;
  try {
    (void)Json::sax_parse(readable.begin(), readable.end(), &reader, nlohmann::detail::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception&) {
    // What was read before the fault still counts.
  }
  return reader.take();
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

std::string type_mismatch(const Json& v, std::string_view expected) {
  // An integer handed to an integer type can only be out of its range: that is a wrong
  // value, not a wrong kind.
  const bool out_of_range = v.is_number_integer() && is_integer_type_name(expected);
  std::string out = out_of_range ? "invalid value: " : "invalid type: ";
  out += describe_json_value(v);
  out += ", expected ";
  out += expected;
  return out;
}

Result<std::string> json_to_string(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(type_mismatch(v, "a string"));
}

Result<bool> json_to_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return fail(type_mismatch(v, "a boolean"));
}

Result<std::int32_t> json_to_i32(const Json& v) { return json_to_integer<std::int32_t>(v, "i32"); }
Result<std::uint32_t> json_to_u32(const Json& v) { return json_to_integer<std::uint32_t>(v, "u32"); }
Result<std::int64_t> json_to_i64(const Json& v) { return json_to_integer<std::int64_t>(v, "i64"); }
Result<std::uint64_t> json_to_u64(const Json& v) { return json_to_integer<std::uint64_t>(v, "u64"); }

std::string missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view key, std::string_view command, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(description);
}

}  // namespace tolva
