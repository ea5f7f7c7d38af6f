#include "platform/terminal_output.h"

#include <unistd.h>

#include <cstdio>

namespace tavrolin::platform {

void write_output(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool output_takes_colour() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace tavrolin::platform
