/*
 * Collects the caller's reads in one growing buffer until a read returns zero or the cap is
 * passed.
 */
#include "platform/capped_read.h"

#include <algorithm>
#include <string>
#include <utility>

namespace tavrolin::platform {

SpoolContent read_capped(std::uint64_t size, std::size_t max_bytes, const ReadSome& read) {
  if (size > max_bytes) return {SpoolRead::TooLarge, {}};
  // The spare byte lets an unchanged file reach its zero-length read without growing the buffer.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > max_bytes) break;
      // Always grows, since got is at most max_bytes here: with a cap of 100, 11 becomes 22, 44,
      // 88, then 101.
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    const std::optional<std::size_t> n = read(bytes.data() + got, bytes.size() - got);
    if (!n) return {SpoolRead::Failed, {}};
    if (*n == 0) break;
    got += *n;
  }
  if (got > max_bytes) return {SpoolRead::TooLarge, {}};
  bytes.resize(got);
  return {SpoolRead::Ok, std::move(bytes)};
}

}  // namespace tavrolin::platform
