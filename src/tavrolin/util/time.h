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

// A calendar day of the proleptic Gregorian calendar, in no time zone (the
// local day of an instant is the platform's, platform/local_time.h).
struct CivilDay {
  int year = 1970;
  int month = 1;
  int day = 1;
  friend bool operator==(const CivilDay&, const CivilDay&) = default;
  friend auto operator<=>(const CivilDay&, const CivilDay&) = default;
};

// The one civil-day algorithm: days since 1970-01-01 of a day, and back.
std::int64_t days_from_civil(const CivilDay& d);
CivilDay civil_from_days(std::int64_t days);

// The days from `since` up to, not including, `until`: a window of days is
// half-open everywhere, so that a day's window is (day, day + 1).
struct DayWindow {
  CivilDay since;
  CivilDay until;
  friend bool operator==(const DayWindow&, const DayWindow&) = default;
  bool contains(const CivilDay& d) const { return since <= d && d < until; }
  // "YYYY-MM-DD" of each bound, for the edges.
  std::string since_text() const;
  std::string until_text() const;
  // The window of the one day `d`.
  static DayWindow of_day(const CivilDay& d);
};
// The window of two "YYYY-MM-DD" texts (the edges: a query, a tool's
// arguments, the database); nothing when either is not a date.
std::optional<DayWindow> parse_day_window(std::string_view since, std::string_view until);

// Current wall-clock time.
Micros now_micros();

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00"; the fraction and its point are left out
// when the microseconds are zero.
std::string format_utc_iso(Micros t);

// An ISO-8601 date-time as written: its fields and its offset, if any.
struct IsoDateTime {
  CivilDay date;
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
std::optional<CivilDay> parse_date(std::string_view ymd);
std::string format_date(const CivilDay& d);
// The date `days` after (or before, when negative) `ymd`; nothing when `ymd` is not a date.
std::optional<std::string> add_days(std::string_view ymd, int days);
CivilDay add_days(const CivilDay& d, int days);

// Seconds since the epoch of a date and time of day read as UTC.
std::int64_t utc_seconds(const CivilDay& d, int hour, int minute, int second);

}  // namespace tavrolin::util
