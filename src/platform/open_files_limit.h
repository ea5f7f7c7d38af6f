// The limit of open files: the process table walk keeps one descriptor per
// process it reads, so the agent raises its soft limit at start.
#pragma once

#include <cstdint>
#include <optional>

namespace tavrolin::platform {

inline constexpr std::uint64_t OPEN_FILES_LIMIT_WANTED = 65536;

// Raises the soft limit of open files toward the hard limit, to at most
// `most`; never lowers it. Returns the soft limit in force afterwards, or
// nothing where the OS has no such limit (Windows) or it is unlimited.
std::optional<std::uint64_t> raise_open_files_limit(std::uint64_t most = OPEN_FILES_LIMIT_WANTED);

}  // namespace tavrolin::platform
