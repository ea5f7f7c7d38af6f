// Digests and encodings the account link needs: BLAKE2b (RFC 7693) and
// URL-safe Base64 without padding (RFC 4648, section 5).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrolin::util {

// Unkeyed BLAKE2b with an output of `out_bytes` (1 to 64). The length is part
// of the parameter block: a 7-byte digest is not the start of a 64-byte one.
// Out-of-range lengths give an empty result.
std::vector<std::uint8_t> blake2b(std::string_view data, std::size_t out_bytes);

// The alphabet with "-" and "_", no "=" padding.
std::string base64url_encode(const std::uint8_t* data, std::size_t size);

}  // namespace tavrolin::util
