#include "platform/open_files_limit.h"

namespace tavrolin::platform {

// Handles have no per-process soft limit to raise.
std::optional<std::uint64_t> raise_open_files_limit(std::uint64_t) { return std::nullopt; }

}  // namespace tavrolin::platform
