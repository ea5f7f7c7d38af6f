// libFuzzer harness: any bytes through the dashboard's request parser, the
// Host check and the query decoding. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavrolin/dashboard/host_check.h"
#include "tavrolin/dashboard/http_request.h"
#include "tavrolin/util/utf8.h"

using namespace tavrolin;

// Parses the input as one request and checks the result against the rules for its status. A
// complete request's host and query go on to the Host check and the date lookup. Whatever the
// parse gave, the raw bytes also go straight to form_decode and, cut to 300, to the Host check, so
// both see text the parser would refuse.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto r = dashboard::parse_http_request(input);
  switch (r.status) {
    case dashboard::ParseStatus::Incomplete:
      // Asking for more bytes must end at this size, or a caller could go on buffering forever.
      if (size > dashboard::MAX_HEAD_BYTES + dashboard::MAX_REQUEST_LINE + 2) std::abort();
      break;
    case dashboard::ParseStatus::Error:
      if (r.error_status != 400 && r.error_status != 414 && r.error_status != 431 && r.error_status != 505)
        std::abort();
      break;
    case dashboard::ParseStatus::Complete:
      // At least one byte, so a caller that drops the consumed bytes moves forward and stays
      // inside its buffer.
      if (r.consumed == 0 || r.consumed > size || r.consumed > dashboard::MAX_HEAD_BYTES) std::abort();
      if (r.request.headers.size() > dashboard::MAX_HEADERS) std::abort();
      if (r.request.path.empty() || r.request.method.empty()) std::abort();
      dashboard::host_allowed(r.request.host, "dash.lan");
      if (auto date = dashboard::first_query_value(r.request.query, "date")) {
        if (date->empty() || !util::is_valid_utf8(*date)) std::abort();
      }
      break;
  }
  if (!util::is_valid_utf8(dashboard::form_decode(input))) std::abort();
  dashboard::host_allowed(std::string(input.substr(0, 300)), "localhost");
  return 0;
}
