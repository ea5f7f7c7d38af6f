#include "platform/user_message.h"

#include <cstdio>

namespace tavrolin::platform {

void tell_user(const std::string& text, bool is_error) {
  std::FILE* out = is_error ? stderr : stdout;
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
}

void tell_standard_error(const std::string& text) { tell_user(text, true); }

}  // namespace tavrolin::platform
