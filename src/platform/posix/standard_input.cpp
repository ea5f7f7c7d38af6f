/*
 * Collects piped standard input until end of stream, the caller's predicate is satisfied, the size
 * cap is reached or the deadline passes, and writes text to standard output in full. Only the
 * first two mark the input complete; otherwise the bytes gathered so far come back with that flag
 * unset.
 */
#include "platform/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavrolin::platform {

StandardInput read_standard_input(std::size_t max_bytes, std::chrono::milliseconds deadline,
                                  const std::function<bool(std::string_view)>& enough) {
  StandardInput in;
  if (isatty(STDIN_FILENO)) return in;
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buf[16384];
  while (in.data.size() < max_bytes) {
    // Rounded up, so a remaining 0.4 ms waits 1 ms instead of ending the loop early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // Capped at a minute so a long deadline fits poll's int; the loop simply polls again.
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;  // the loop's deadline check ends it
    const std::size_t room = std::min(sizeof buf, max_bytes - in.data.size());
    const ssize_t n = read(STDIN_FILENO, buf, room);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) {
      in.complete = true;
      break;
    }
    in.data.append(buf, static_cast<std::size_t>(n));
    if (enough && enough(in.data)) {
      in.complete = true;
      break;
    }
  }
  return in;
}

bool write_standard_output(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the text; the rest goes out on the next pass.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tavrolin::platform
