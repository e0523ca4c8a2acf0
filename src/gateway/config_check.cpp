#include "gateway/config_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "local/openclaw_config.hpp"

namespace tolva {

namespace {

// A reader of JSON5's grammar that only says where a text stops being JSON5. It is looser
// than the gateway's own reader wherever being exact would take more than the grammar (an
// identifier may hold any non-ASCII character, an escape may name any character, leading
// zeros pass): a text it refuses the gateway refuses too, never the other way round.
class Json5Scan {
 public:
  explicit Json5Scan(std::string_view text) : s_(text) {}

  Json5Reading run() {
    Json5Reading r;
    skip();
    const bool object = at('{');
    bool whole = value(0);
    if (whole) {
      skip();
      whole = !fault_ && i_ == s_.size();
    }
    if (!whole) {
      if (deep_) return {true, object, 0};
      r.readable = false;
      r.line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + std::min(i_, s_.size()), '\n'));
      return r;
    }
    r.object = object;
    return r;
  }

 private:
  static constexpr int kMaxDepth = 1000;

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // The code point at i_ and its length in bytes; the text is valid UTF-8.
  std::pair<std::uint32_t, std::size_t> peek() const {
    const auto b = static_cast<unsigned char>(s_[i_]);
    if (b < 0x80) return {b, 1};
    const std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    std::uint32_t cp = b & (0x3f >> (n - 1));
    for (std::size_t k = 1; k < n && i_ + k < s_.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s_[i_ + k]) & 0x3f);
    return {cp, n};
  }

  static bool is_space(std::uint32_t cp) {
    switch (cp) {
      case 0x09:
      case 0x0a:
      case 0x0b:
      case 0x0c:
      case 0x0d:
      case 0x20:
      case 0xa0:
      case 0x1680:
      case 0x2028:
      case 0x2029:
      case 0x202f:
      case 0x205f:
      case 0x3000:
      case 0xfeff: return true;
      default: return cp >= 0x2000 && cp <= 0x200a;
    }
  }
  static bool is_line_end(std::uint32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  static bool is_name_start(std::uint32_t cp) {
    return cp == '$' || cp == '_' || cp == '\\' || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
           (cp >= 0x80 && !is_space(cp));
  }
  static bool is_name_part(std::uint32_t cp) { return is_name_start(cp) || (cp >= '0' && cp <= '9'); }

  // White space and comments; an unclosed block comment is a fault at the end.
  void skip() {
    while (i_ < s_.size()) {
      auto [cp, n] = peek();
      if (is_space(cp)) {
        i_ += n;
      } else if (cp == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        i_ += 2;
        while (i_ < s_.size() && !is_line_end(peek().first)) i_ += peek().second;
      } else if (cp == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        const auto end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) {
          i_ = s_.size();
          fault_ = true;
          return;
        }
        i_ = end + 2;
      } else {
        return;
      }
    }
  }

  bool string() {
    const char quote = s_[i_++];
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        return true;
      }
      if (c == '\n' || c == '\r') return false;
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '\r' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') ++i_;
      }
      i_ += peek().second;
    }
    return false;
  }

  std::string_view name() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_name_part(peek().first)) i_ += peek().second;
    return s_.substr(start, i_ - start);
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool number() {
    if (at('+') || at('-')) ++i_;
    if (i_ < s_.size() && is_name_start(peek().first)) {
      const auto word = name();
      return word == "Infinity" || word == "NaN";
    }
    if (at('0') && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      const std::size_t start = i_;
      while (i_ < s_.size() && is_hex(s_[i_])) ++i_;
      return i_ > start;
    }
    bool any = digits();
    if (at('.')) {
      ++i_;
      any = digits() || any;
    }
    if (!any) return false;
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  // The members of an object or the elements of an array, with an optional comma after the
  // last one.
  bool items(char close, bool members, int depth) {
    ++i_;
    for (;;) {
      skip();
      if (fault_) return false;
      if (at(close)) {
        ++i_;
        return true;
      }
      if (members) {
        if (at('"') || at('\'')) {
          if (!string()) return false;
        } else if (i_ >= s_.size() || !is_name_start(peek().first)) {
          return false;
        } else {
          name();
        }
        skip();
        if (fault_ || !at(':')) return false;
        ++i_;
        skip();
        if (fault_) return false;
      }
      if (!value(depth + 1)) return false;
      skip();
      if (fault_) return false;
      if (at(',')) {
        ++i_;
        continue;
      }
      if (!at(close)) return false;
      ++i_;
      return true;
    }
  }

  bool value(int depth) {
    if (fault_ || i_ >= s_.size()) return false;
    if (depth >= kMaxDepth) {
      deep_ = true;
      return false;
    }
    const char c = s_[i_];
    if (c == '{') return items('}', true, depth);
    if (c == '[') return items(']', false, depth);
    if (c == '"' || c == '\'') return string();
    if (c == '+' || c == '-' || c == '.' || is_digit(c)) return number();
    if (is_name_start(peek().first)) {
      const auto word = name();
      return word == "null" || word == "true" || word == "false" || word == "Infinity" || word == "NaN";
    }
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  bool fault_ = false;  // an unclosed comment: nothing after it can read
  bool deep_ = false;
};

std::string unreadable(const fs::path& path, const std::string& why) {
  return "无法读取网关配置文件 " + path_text(path) + "：" + why + "。网关读不了它就无法启动，请检查该文件后重试";
}

std::string unparsable(const fs::path& path, const std::string& why) {
  return "网关配置文件 " + path_text(path) + " " + why + "。网关读不了它就无法启动，请修正该文件（或将其移走）后重试";
}

std::string os_reason(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "没有读取权限";
    case ELOOP: return "符号链接层层相指，形成了循环";
    case EISDIR: return "这是一个文件夹，不是文件";
    case ENOTDIR: return "路径中的某一级不是文件夹";
    default: return os_error_text(err);
  }
}

}  // namespace

Json5Reading read_json5_shape(std::string_view text) { return Json5Scan(text).run(); }

std::optional<fs::path> gateway_config_file() {
  for (const char* name : {"OPENCLAW_CONFIG_PATH", "OPENCLAW_STATE_DIR"})
    if (const char* v = std::getenv(name); v && *v) return std::nullopt;
  return openclaw_config_file();
}

std::optional<std::string> config_file_problem(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // Missing, or a link to nothing: the gateway starts without a configuration.
    if (err == ENOENT) return std::nullopt;
    return unreadable(path, os_reason(err));
  }
  if (S_ISDIR(st.st_mode)) return unreadable(path, os_reason(EISDIR));
  if (!S_ISREG(st.st_mode)) return unreadable(path, "它不是普通文件");
  if (::access(path.c_str(), R_OK) != 0) return unreadable(path, os_reason(errno));
  auto bytes = read_file(path);
  if (!bytes) return unreadable(path, bytes.error());

  // The reader the editors use first; JSON5's grammar only for what that one refuses.
  if (is_valid_utf8(*bytes)) {
    if (auto doc = parse_json(*bytes)) {
      if (doc->is_object()) return std::nullopt;
      return unparsable(path, "的内容不是一个 JSON 对象（应以 { 开头）");
    }
  }
  const auto reading = read_json5_shape(utf8_lossy(*bytes));
  if (!reading.readable) return unparsable(path, "不是有效的 JSON：第 " + std::to_string(reading.line) + " 行有错");
  if (!reading.object) return unparsable(path, "的内容不是一个 JSON 对象（应以 { 开头）");
  return std::nullopt;
}

std::optional<std::string> gateway_config_problem() {
  auto path = gateway_config_file();
  if (!path) return std::nullopt;
  return config_file_problem(*path);
}

}  // namespace tolva
