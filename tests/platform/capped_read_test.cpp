#include "platform/capped_read.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tavrolin::platform {
namespace {

// A file whose size when opened (`stated`) need not be what it holds by the
// time it is read: it may have grown or shrunk meanwhile.
TEST(CappedRead, ReadsToTheEndUnderTheCapWhateverTheFileDoesMeanwhile) {
  const std::string ten = "0123456789";
  struct Case {
    const char* what;
    std::uint64_t stated;
    std::string content;
    std::size_t cap;
    std::size_t chunk;  // the most one read hands over
    SpoolRead want;
  } cases[] = {
      {"as stated", 10, ten, 10, 4, SpoolRead::Ok},
      {"empty", 0, "", 10, 4, SpoolRead::Ok},
      {"stated over the cap", 11, ten + "x", 10, 4, SpoolRead::TooLarge},
      {"grew within the cap", 2, ten, 10, 3, SpoolRead::Ok},
      {"grew past the cap", 2, ten + ten, 10, 64, SpoolRead::TooLarge},
      {"shrank", 10, "012", 10, 4, SpoolRead::Ok},
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    const auto read_some = [&](char* buffer, std::size_t room) -> std::optional<std::size_t> {
      const std::size_t n = std::min({room, c.chunk, c.content.size() - at});
      std::copy_n(c.content.data() + at, n, buffer);
      at += n;
      return n;
    };
    const SpoolContent got = read_capped(c.stated, c.cap, read_some);
    EXPECT_EQ(got.status, c.want) << c.what;
    if (c.want == SpoolRead::Ok) {
      EXPECT_EQ(got.bytes, c.content) << c.what;
    }
    // Never more than one byte past the cap is read, however large the file.
    EXPECT_LE(at, c.cap + 1) << c.what;
  }
}

TEST(CappedRead, AFailedReadIsAFailureAndKeepsNothing) {
  int calls = 0;
  const SpoolContent got = read_capped(8, 64, [&](char* buffer, std::size_t) -> std::optional<std::size_t> {
    if (++calls > 1) return std::nullopt;
    std::fill_n(buffer, 4, 'a');
    return 4;
  });
  EXPECT_EQ(got.status, SpoolRead::Failed);
  EXPECT_TRUE(got.bytes.empty());
}

}  // namespace
}  // namespace tavrolin::platform
