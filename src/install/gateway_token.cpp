/*
 * Draws 24 random bytes and spells them as hex digits, reading /dev/urandom first and falling back
 * to getrandom().
 */
#include "install/gateway_token.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tolva {

std::string random_gateway_token() {
  unsigned char bytes[24];
  std::size_t got = 0;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (got < sizeof bytes) {
      ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      // End of file or an error leaves got short, which selects the fallback below.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  if (got < sizeof bytes) {
    // The fallback fills the whole buffer anew instead of topping up a partial read.
    got = 0;
    while (got < sizeof bytes) {
      ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
      if (n < 0 && errno == EINTR) continue;
      // Without any source of randomness there can be no token worth the name.
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace tolva
