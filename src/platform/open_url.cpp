#include "platform/open_url.h"

#include "tavrolin/util/strings.h"

namespace tavrolin::platform {

bool is_openable_url(const std::string& url) {
  const std::string lower = util::to_lower_ascii(url);
  const bool http = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
  if (!http) return false;
  // Control characters and blanks never belong in an address a shell verb gets.
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f) return false;
  return url.size() > 8;
}

}  // namespace tavrolin::platform
