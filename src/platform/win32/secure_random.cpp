/*
 * Fills a caller's buffer with random bytes from the system's preferred generator, so no algorithm
 * handle has to be opened or closed; true means the status was 0, success.
 */
#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

namespace tavrolin::platform {

bool secure_random_bytes(void* buffer, std::size_t size) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace tavrolin::platform
