/*
 * Computes a file's MD5 and SHA-256 in a single pass, feeding each block read to both digests, and
 * compares a Content-MD5 header value with the result.
 */
#include "install/file_digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The high half of each byte comes first: 0xaf becomes af.
std::string hex(const unsigned char* p, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

Result<FileDigests> digest_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  std::unique_ptr<EVP_MD_CTX, MdDeleter> md5(EVP_MD_CTX_new()), sha(EVP_MD_CTX_new());
  if (!md5 || !sha || !EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) ||
      !EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr)) {
    ::close(fd);
    return fail("digest unavailable");
  }
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() may change errno, so the error of the read is kept first.
      int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md5.get(), buf.data(), static_cast<std::size_t>(n));
    EVP_DigestUpdate(sha.get(), buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char m[EVP_MAX_MD_SIZE], s[EVP_MAX_MD_SIZE];
  unsigned mn = 0, sn = 0;
  EVP_DigestFinal_ex(md5.get(), m, &mn);
  EVP_DigestFinal_ex(sha.get(), s, &sn);
  FileDigests d;
  unsigned char b64[64];
  // The 16 bytes of an MD5 become 24 base64 characters plus a terminating zero, well within the
  // buffer; bn leaves the zero out.
  int bn = EVP_EncodeBlock(b64, m, static_cast<int>(mn));
  d.md5_base64.assign(reinterpret_cast<char*>(b64), static_cast<std::size_t>(bn));
  d.md5_hex = hex(m, mn);
  d.sha256_hex = hex(s, sn);
  return d;
}

bool content_md5_matches(std::string_view header, const FileDigests& d) {
  auto v = trim(header);
  // Base64 is case-sensitive and compared as it is; only the hex form folds case.
  if (v == d.md5_base64) return true;
  // Equal length, 32 digits, keeps the index below inside md5_hex.
  if (v.size() != d.md5_hex.size()) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != d.md5_hex[i]) return false;
  }
  return true;
}

}  // namespace tolva
