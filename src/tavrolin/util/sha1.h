// SHA-1 (FIPS 180-4), for stable identifiers derived from text. Not for
// anything that needs a secure digest.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrolin::util {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view bytes);
// The digest as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

}  // namespace tavrolin::util
