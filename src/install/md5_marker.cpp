/*
 * Gets an archive's fingerprint from the server's headers without downloading the body, and reads
 * and writes the local copy. Failures yield no value instead of an error.
 */
#include "install/md5_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolva {

Task<std::optional<std::string>> head_content_md5(HttpClient client, std::string url) {
  HttpRequest req = client.request("HEAD", std::move(url));
  auto r = co_await http_request(std::move(req));
  if (!r || !r->is_success()) co_return std::nullopt;
  auto v = r->header("content-md5");
  if (!v) co_return std::nullopt;
  for (unsigned char c : *v) {
    if (c != '\t' && (c < 32 || c > 126)) co_return std::nullopt;
  }
  co_return v;
}

std::optional<std::string> read_md5_file(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto t = trim(*text);
  // A blank marker counts as none, so it cannot pass for a fingerprint.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void write_md5_file(const fs::path& path, std::string_view text) {
  // The old text is gone once this succeeds, so a failed write can leave the marker empty or
  // short.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  (void)write_all(fd, text);
  ::close(fd);
}

}  // namespace tolva
