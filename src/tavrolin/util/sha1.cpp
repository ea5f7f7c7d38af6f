/*
 * Computes SHA-1 digests, raw or as lowercase hexadecimal. sha1 runs each full 64-byte block
 * through compress, then pads the tail into one or two more blocks and writes out the state. The
 * five words in h carry the result between calls, so blocks must be processed in order.
 */
#include "tavrolin/util/sha1.h"

namespace tavrolin::util {
namespace {

constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void compress(std::uint32_t h[5], const std::uint8_t block[64]) {
  std::uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16) |
           (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
  // The 16 message words are stretched to 80, each built from earlier ones, so the loop must run
  // upwards: w[16] uses w[13], w[8], w[2] and w[0].
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    std::uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    // t needs the old values of all five variables, so it is computed before they shift down by
    // one place. Sums wrap modulo 2^32 by design.
    const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) compress(h, p + i);
  // The tail, the 0x80 marker and the message length in bits, big-endian.
  std::uint8_t last[128] = {};
  const std::size_t rest = n - i;
  for (std::size_t j = 0; j < rest; ++j) last[j] = p[i + j];
  last[rest] = 0x80;
  // The marker and the length need nine bytes after the tail. A tail of 55 bytes still fits in one
  // block; 56 needs a second.
  const std::size_t total = rest + 9 <= 64 ? 64 : 128;
  const std::uint64_t bits = std::uint64_t(n) * 8;
  // The length fills the last eight bytes of the final block, lowest byte last. For a three-byte
  // message, last[63] is 24.
  for (int j = 0; j < 8; ++j) last[total - 1 - j] = std::uint8_t(bits >> (8 * j));
  compress(h, last);
  if (total == 128) compress(h, last + 64);
  Sha1Digest out{};
  for (int j = 0; j < 5; ++j)
    for (int b = 0; b < 4; ++b) out[4 * j + b] = std::uint8_t(h[j] >> (24 - 8 * b));
  return out;
}

std::string sha1_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (std::uint8_t b : sha1(bytes)) {
    // The high half of each byte comes first, so 0x0A gives "0a" and the result is 40 characters
    // long.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace tavrolin::util
