/*
 * Writes text by length, embedded NULs included, then a newline, and flushes standard output.
 */
#include "platform/user_output.h"

#include <cstdio>

namespace tavrolin::platform {

void tell_user(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tavrolin::platform
