/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked.
 * After false the buffer may be partly filled.
 */
#include "platform/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace tavrolin::platform {

bool secure_random_bytes(void* buffer, std::size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace tavrolin::platform
