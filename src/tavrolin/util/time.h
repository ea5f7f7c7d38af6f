// Instants, ISO-8601 timestamps and local calendar days.
//
// An instant is a count of microseconds since the Unix epoch (UTC). Local time
// comes from one source per platform (platform/local_time.h); SQLite's
// 'localtime' modifier agrees with it on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrolin::util {

using Micros = std::int64_t;

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// Current wall-clock time.
Micros now_micros();

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00"; the fraction and its point are left out
// when the microseconds are zero.
std::string format_utc_iso(Micros t);

// What a timestamp without an offset means: the callers differ.
enum class NaiveAs { Utc, Local };

// Parses ISO-8601 date-times: "YYYY-MM-DDTHH:MM[:SS[.fraction]]" (a space is
// accepted for "T"), then "Z" (or "z"), "+HH:MM", "+HHMM", "+HH" (or "-") or
// nothing (read as `naive`; local times skipped or repeated by a clock change
// resolve as platform::from_local says). Fractions beyond microseconds are
// truncated. Returns nothing for any other text or an impossible date or time.
std::optional<Micros> parse_iso(std::string_view text, NaiveAs naive = NaiveAs::Utc);

// Seconds (fractional) between two instants.
inline double seconds_between(Micros from, Micros to) { return double(to - from) / 1e6; }

// Calendar dates "YYYY-MM-DD" (exactly that shape, a real date).
std::optional<Date> parse_date(std::string_view ymd);
std::string format_date(const Date& d);
// The date `days` after (or before, when negative) `ymd`; nothing when `ymd` is not a date.
std::optional<std::string> add_days(std::string_view ymd, int days);
Date add_days(const Date& d, int days);

// The local calendar date of an instant, and today's local date.
std::string local_date(Micros t);
std::string local_today();
// The instant at which the local day `ymd` begins; nothing when `ymd` is not a date.
std::optional<Micros> local_day_start(std::string_view ymd);

}  // namespace tavrolin::util
