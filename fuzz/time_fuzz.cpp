// libFuzzer harness: any bytes as an ISO-8601 date or date-time. What parses
// formats back to a text that parses to the same instant. Aborts on a broken
// invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavrolin/logs/log_readers.h"
#include "tavrolin/util/time.h"

using namespace tavrolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  util::parse_iso_fields(text);
  if (const auto t = util::parse_iso(text)) {
    const auto again = util::parse_iso(util::format_utc_iso(*t));
    if (!again || *again != *t) std::abort();
  }
  if (const auto day = logs::timestamp_local_date(text)) {
    if (day->size() != 10 || (*day)[4] != '-' || (*day)[7] != '-') std::abort();
  }
  return 0;
}
