// Instants, ISO-8601 timestamps and calendar dates: pure arithmetic, no time
// zone. An instant is a count of microseconds since the Unix epoch (UTC).
// Local days and naive timestamps read as local time are the platform's
// (platform/local_time.h).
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

// An ISO-8601 date-time as written: its fields and its offset, if any.
struct IsoDateTime {
  Date date;
  int hour = 0, minute = 0, second = 0;
  Micros fraction = 0;                         // microseconds
  std::optional<std::int64_t> offset_seconds;  // nothing: no offset written
};

// Reads ISO-8601 date-times: "YYYY-MM-DDTHH:MM[:SS[.fraction]]" (a space is
// accepted for "T"), then "Z" (or "z"), "+HH:MM", "+HHMM", "+HH" (or "-") or
// nothing. Fractions beyond microseconds are truncated. Returns nothing for any
// other text or an impossible date or time.
std::optional<IsoDateTime> parse_iso_fields(std::string_view text);

// The instant of an ISO-8601 date-time (as parse_iso_fields reads them); a
// timestamp without an offset is read as UTC (platform::parse_iso_local reads
// it as local time).
std::optional<Micros> parse_iso(std::string_view text);

// Seconds (fractional) between two instants.
inline double seconds_between(Micros from, Micros to) { return double(to - from) / 1e6; }

// Calendar dates "YYYY-MM-DD" (exactly that shape, a real date).
std::optional<Date> parse_date(std::string_view ymd);
std::string format_date(const Date& d);
// The date `days` after (or before, when negative) `ymd`; nothing when `ymd` is not a date.
std::optional<std::string> add_days(std::string_view ymd, int days);
Date add_days(const Date& d, int days);

// Seconds since the epoch of a date and time of day read as UTC.
std::int64_t utc_seconds(const Date& d, int hour, int minute, int second);

}  // namespace tavrolin::util
