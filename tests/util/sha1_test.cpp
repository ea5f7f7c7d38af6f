/*
 * Compares sha1_hex with known digests for inputs from zero to a million bytes, then checks one
 * raw byte from sha1.
 */
#include "tavrolin/util/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrolin::util {
namespace {

// Published vectors, and lengths on each side of the padding's block edges.
TEST(Sha1, KnownDigests) {
  // Padding adds a 0x80 byte and an 8-byte length, so 55 bytes just fill a 64-byte block (55 + 1 +
  // 8) and 56 spill into a second. Likewise 119 bytes exactly fill two.
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
      {std::string(119, 'a'), "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"\xC3\xA9t\xC3\xA9-7", "d122d0dbff4749c29410d1f733fa8a3ed47c68cf"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha1_hex(c.in), c.want) << c.in.size();
  // The raw form must start with the same byte as the hex digest of "abc", a9.
  EXPECT_EQ(sha1("abc")[0], 0xa9);
}

}  // namespace
}  // namespace tavrolin::util
