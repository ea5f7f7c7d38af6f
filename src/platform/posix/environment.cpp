/*
 * Answers questions about the process's surroundings: environment variables, the home folder and
 * the program's own path. What the OS supplies passes through sanitize_utf8 before it is returned.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return util::sanitize_utf8(v);
}

std::string home_dir() { return get_env("HOME").value_or(""); }

std::string executable_path() {
  std::vector<char> buf(4096);
  // readlink adds no terminating zero and cuts without an error, so a result that fills all 4096
  // bytes may be incomplete and gives an empty path.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  return util::sanitize_utf8(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

void show_startup_error(const std::string& message) {
  std::fprintf(stderr, "tavrolin: %s\n", message.c_str());
  std::fflush(stderr);
}

bool is_windows() { return false; }

}  // namespace tavrolin::platform
