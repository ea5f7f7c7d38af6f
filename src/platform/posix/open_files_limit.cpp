/*
 * Lifts the soft RLIMIT_NOFILE as far as both `most` and the hard limit allow, leaving the hard
 * limit as it is.
 */
#include "platform/open_files_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace tavrolin::platform {

std::optional<std::uint64_t> raise_open_files_limit(std::uint64_t most) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::nullopt;
  if (rl.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const std::uint64_t hard = rl.rlim_max == RLIM_INFINITY ? most : std::uint64_t(rl.rlim_max);
  // With soft 1024, hard 4096 and most 65536 this gives 4096; with soft 8192 and most 4096 nothing
  // is changed.
  const std::uint64_t want = std::min(most, hard);
  if (want > std::uint64_t(rl.rlim_cur)) {
    rlimit raised = rl;
    raised.rlim_cur = rlim_t(want);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return want;
  }
  return std::uint64_t(rl.rlim_cur);
}

}  // namespace tavrolin::platform
