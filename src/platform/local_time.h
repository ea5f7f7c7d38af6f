// The machine's local time zone: the one source of local time on each platform.
// On Windows it is the Win32 zone, and the C runtime (which SQLite's
// 'localtime' uses) is made to follow it by init_local_time().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavrolin/util/time.h"

namespace tavrolin::platform {

struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

// Call once at start, before any other thread runs. Calling it again re-reads
// the zone (tests that change TZ call it after setting the variable).
void init_local_time();
// Local civil time of a UTC instant given in seconds since the epoch.
CivilTime to_local(std::int64_t epoch_seconds);
// The UTC instant (seconds since the epoch) of a local civil time; for a time
// repeated by a clock change, the earlier reading; for a time skipped by one,
// the instant of the change (the first local time that exists after the gap).
std::int64_t from_local(const CivilTime& local);

// The local calendar date "YYYY-MM-DD" of an instant, and today's local date.
std::string local_date(util::Micros t);
std::string local_today();
// The instant at which the local day `ymd` begins; nothing when `ymd` is not a date.
std::optional<util::Micros> local_day_start(std::string_view ymd);
// An ISO-8601 date-time as util::parse_iso reads it, except that a timestamp
// without an offset is local time (times skipped or repeated by a clock change
// resolve as from_local says).
std::optional<util::Micros> parse_iso_local(std::string_view text);

namespace detail {
// from_local's rule on top of any zone given by its to_local function; both
// platforms use it so that gaps and repeats are resolved alike.
using ToLocalFn = CivilTime (*)(std::int64_t epoch_seconds);
std::int64_t from_local_via(const CivilTime& local, ToLocalFn to_local_fn);
// The civil time read as UTC, in seconds since the epoch.
std::int64_t civil_as_utc_seconds(const CivilTime& c);
}  // namespace detail

}  // namespace tavrolin::platform
