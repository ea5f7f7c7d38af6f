// Thread names through pthread_setname_np, which refuses names longer than
// 15 bytes on Linux: the name is cut to fit instead of being dropped.
#include "platform/thread_name.h"

#include <pthread.h>

namespace tavrolin::platform {

namespace {
constexpr std::size_t kMaxNameBytes = 15;

// Longest prefix of at most `max` bytes that does not split a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  std::string cut(utf8_prefix(name, kMaxNameBytes));
  if (auto nul = cut.find('\0'); nul != std::string::npos) cut.resize(nul);
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace tavrolin::platform
