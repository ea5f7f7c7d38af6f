// Reading an open file to its end under a cap, the part of the spool readers
// that is the same on every system: the system's read call is handed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/spool_files.h"

namespace tavrolin::platform {

// Reads at most `size` bytes into `buffer`: how many it read (0 at the end of
// the file), nothing when the read failed.
using ReadSome = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

// The whole file, which had `size` bytes when it was opened: TooLarge when it
// has or grows to more than `max_bytes` (it is read to the end, since it may
// still grow, but never past one byte over the cap), Failed when a read fails.
SpoolContent read_capped(std::uint64_t size, std::size_t max_bytes, const ReadSome& read);

}  // namespace tavrolin::platform
