// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>

namespace tavrolin::platform {

// Fills `buffer` with `size` random bytes; false when the system gave none.
bool secure_random_bytes(void* buffer, std::size_t size);

}  // namespace tavrolin::platform
