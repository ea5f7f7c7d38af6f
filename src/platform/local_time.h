// The machine's local time zone: the one source of local time on each platform.
// On Windows it is the Win32 zone, and the C runtime (which SQLite's
// 'localtime' uses) is made to follow it by init_local_time().
#pragma once

#include <cstdint>

namespace tavrolin::platform {

struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Call once at start, before any other thread runs.
void init_local_time();
// Local civil time of a UTC instant given in seconds since the epoch.
CivilTime to_local(std::int64_t epoch_seconds);
// The UTC instant (seconds since the epoch) of a local civil time; for a time
// skipped or repeated by a clock change, the earlier valid reading.
std::int64_t from_local(const CivilTime& local);

}  // namespace tavrolin::platform
