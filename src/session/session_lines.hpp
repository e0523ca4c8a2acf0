#pragma once
// Reading the gateway's session files: JSON Lines, often large, read on every status
// refresh and window start. Files are streamed by blocks, so memory stays small and the
// bytes are still in cache when they are parsed; each line is parsed with simdjson in
// place, and only the objects that are passed on are built as `Json`.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "core/json.hpp"

namespace tolva {

class SessionLineReader {
 public:
  static constexpr std::size_t kBlock = 1u << 20;

  // Hands every line of the file to `fn` (lines end at "\n", a "\r" before it is dropped,
  // the last line needs no "\n"); `fn` returns false to be given no more lines. Each view
  // is followed by at least SIMDJSON_PADDING readable bytes, so it can be parsed in place.
  // True when the whole file was read and is valid UTF-8; the caller drops whatever it
  // took from a file that was not, since such a file does not count as text.
  template <class F>
  bool read(const std::filesystem::path& path, F&& fn) {
    // Not blocking on open, and only a regular file: a FIFO among the session files would
    // otherwise hold the reader for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    if (buf_.size() < kBlock + simdjson::SIMDJSON_PADDING) buf_.resize(kBlock + simdjson::SIMDJSON_PADDING);
    std::size_t filled = 0;
    bool wanting = true;
    bool ok = true;
    for (;;) {
      const std::size_t room = buf_.size() - simdjson::SIMDJSON_PADDING - filled;
      ssize_t n = ::read(fd, buf_.data() + filled, room);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) {
        // The last line, without its "\n".
        if (filled > 0) {
          std::string_view rest(buf_.data(), filled);
          if (!simdjson::validate_utf8(rest)) {
            ok = false;
          } else if (wanting) {
            (void)fn(rest);
          }
        }
        break;
      }
      const std::size_t scanned_from = filled;
      filled += static_cast<std::size_t>(n);
      const char* base = buf_.data();
      const void* last = memrchr(base + scanned_from, '\n', filled - scanned_from);
      if (!last) {
        if (filled == buf_.size() - simdjson::SIMDJSON_PADDING) buf_.resize(buf_.size() * 2);
        continue;
      }
      const std::size_t complete = static_cast<std::size_t>(static_cast<const char*>(last) - base) + 1;
      // Line ends are ASCII, so a character never straddles the cut.
      if (!simdjson::validate_utf8(base, complete)) {
        ok = false;
        break;
      }
      if (wanting) {
        std::size_t start = 0;
        while (start < complete) {
          const char* nl = static_cast<const char*>(std::memchr(base + start, '\n', complete - start));
          std::size_t end = static_cast<std::size_t>(nl - base);
          std::size_t len = end - start;
          if (len > 0 && base[start + len - 1] == '\r') --len;
          if (!fn(std::string_view(base + start, len))) {
            wanting = false;
            break;
          }
          start = end + 1;
        }
      }
      std::memmove(buf_.data(), base + complete, filled - complete);
      filled -= complete;
    }
    ::close(fd);
    return ok;
  }

  simdjson::dom::parser& parser() { return parser_; }

 private:
  std::vector<char> buf_;
  simdjson::dom::parser parser_;
};

// The element as a `Json` value (objects sorted; a repeated member keeps its last value).
Json simdjson_to_json(simdjson::dom::element e);

// The text of a member, when the element is an object holding it as text.
inline std::optional<std::string_view> text_member(simdjson::dom::element obj, std::string_view key) {
  simdjson::dom::object o;
  if (obj.get_object().get(o)) return std::nullopt;
  std::string_view v;
  if (o.at_key(key).get_string().get(v)) return std::nullopt;
  return v;
}

}  // namespace tolva
