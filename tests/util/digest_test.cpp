// BLAKE2b against RFC 7693 and independent digests at the block edges, and
// URL-safe Base64 without padding.
#include "tavrolin/util/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrolin::util {
namespace {

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Blake2b, KnownDigests) {
  struct Case {
    std::string data;
    std::size_t bytes;
    const char* digest;
  };
  const Case cases[] = {
      // RFC 7693, appendix A.
      {"abc", 64,
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab9"
       "2386edd4009923"},
      // The output length is a parameter, not a truncation of the 64-byte digest.
      {"abc", 7, "d5355e84cd8e92"},
      {"", 1, "2e"},
      // One full block, one block and a byte, and several blocks.
      {std::string(128, 'x'), 32, "164ffb7089bae6f5a62fb0795e751dc9e88eac92e1a5b2fafe93a25abf2d9c3b"},
      {std::string(129, 'x'), 32, "03b0758fa71d249c846c2304a2b9996e6ae66ffa7e5528f9e612e089a360fc8d"},
      {std::string(300, 'y'), 64,
       "be1203b2367078bb4d56919f18edd207b41b3713ed9dbabde402319826b970bc0c83ba2a8ac1c098cc7d6826042c9aa5a729bc80338a9a9b3c"
       "38b2a8feca58fb"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(blake2b(c.data, c.bytes)), c.digest) << c.data.size() << "/" << c.bytes;
  EXPECT_TRUE(blake2b("abc", 0).empty());
  EXPECT_TRUE(blake2b("abc", 65).empty());
}

TEST(Base64Url, UnpaddedUrlSafeAlphabet) {
  auto enc = [](const std::string& s) { return base64url_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg");
  EXPECT_EQ(enc("fo"), "Zm8");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("foob"), "Zm9vYg");
  EXPECT_EQ(enc("\xfb\xff\xbf"), "-_-_");  // the two letters that differ from plain Base64
}

}  // namespace
}  // namespace tavrolin::util
