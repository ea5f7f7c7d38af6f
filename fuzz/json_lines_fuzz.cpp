// libFuzzer harness: any bytes as one JSON text and as one log line. The JSON
// parser and the line scanner agree: an object the parser accepts is a line
// the scanner accepts, with the same number of top-level members, and a raw
// NUL byte is refused by both. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tavrolin/logs/jsonl_scan.h"
#include "tavrolin/util/json.h"

using namespace tavrolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = util::parse_json(text);
  const auto ordered = util::parse_ordered_json(text);
  if (parsed.has_value() != ordered.has_value()) std::abort();
  int members = 0;
  const bool scanned = logs::scan::parse_object_line(text, [&](std::string_view, logs::scan::Cursor& c) {
    ++members;
    c.skip_value();
  });
  const bool has_nul = std::memchr(text.data(), '\0', text.size()) != nullptr;
  if (has_nul && (parsed || scanned)) std::abort();
  if (parsed && parsed->is_object()) {
    if (!scanned) std::abort();
    // Duplicate keys collapse in the parsed value, so the scanner sees at least as many.
    if (members < static_cast<int>(parsed->size())) std::abort();
  }
  if (parsed) {
    const std::string dumped = util::dump_sorted(*parsed);
    const auto again = util::parse_json(dumped);
    if (!again || util::dump_sorted(*again) != dumped) std::abort();
  }
  return 0;
}
