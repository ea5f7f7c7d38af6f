/*
 * Pins the conversions between microsecond UTC timestamps, ISO text and civil dates, first without
 * a zone and then against local time. The text and date tests compare fixed inputs with known
 * results, many built from one shared instant. The two zone tests set the process zone before any
 * local conversion and check the results against SQLite's own local dates. The last test passes in
 * a made-up zone function instead, so its daylight-saving changes don't depend on the host's zone
 * data.
 */
#include "tavrolin/util/time.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/local_time.h"
#include "support/zone_scope.h"

namespace tavrolin::util {
namespace {

using platform::local_date;
using platform::local_day_start;

constexpr Micros kSec = 1'000'000;
// 2026-08-10T22:30:00Z
constexpr Micros kAug10_2230Z = 1786401000LL * kSec;

// A stated offset is subtracted to reach UTC, so 00:30 at +02:00 becomes 22:30 the day before.
// Fraction digits count from the left, making .5 equal to 500,000 microseconds. Before 1970 the
// fraction still moves time forward: -1 s plus 0.5 s gives -500,000.
TEST(ParseIso, AcceptsOffsetsZuluFractionsAndNaiveUtc) {
  struct Case {
    const char* text;
    Micros want;
  } cases[] = {
      {"2026-08-10T22:30:00+00:00", kAug10_2230Z},
      {"2026-08-10T22:30:00Z", kAug10_2230Z},
      {"2026-08-10 22:30:00", kAug10_2230Z},
      {"2026-08-10T22:30", kAug10_2230Z},
      {"2026-08-11T00:30:00+02:00", kAug10_2230Z},
      {"2026-08-11T00:30:00+0200", kAug10_2230Z},
      {"2026-08-11T00:30:00+02", kAug10_2230Z},
      {"2026-08-10T17:30:00-05:00", kAug10_2230Z},
      {"2026-08-10T22:30:00.5+00:00", kAug10_2230Z + 500'000},
      {"2026-08-10T22:30:00.000001Z", kAug10_2230Z + 1},
      {"2026-08-10T22:30:00.1234569Z", kAug10_2230Z + 123'456},  // beyond microseconds: truncated
      {"1969-12-31T23:59:59.5+00:00", -500'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_iso(c.text), std::optional<Micros>(c.want)) << c.text;
  }
}

TEST(ParseIso, RefusesMalformedAndImpossibleTimes) {
  for (const char* bad : {"", "2026-08-10", "2026-08-10T", "2026-8-10T10:00:00", "2026-13-01T00:00:00",
                          "2026-02-29T00:00:00", "2026-08-10T24:00:00", "2026-08-10T10:60:00",
                          "2026-08-10T10:00:61", "2026-08-10T10:00:00.", "2026-08-10T10:00:00+2",
                          "2026-08-10T10:00:00+24:00", "2026-08-10T10:00:00 ", "2026-08-10T10:00:00Zjunk",
                          "x2026-08-10T10:00:00", "2026-08-10T10:00:00+02:00:00"}) {
    EXPECT_FALSE(parse_iso(bad).has_value()) << bad;
  }
  // The same day is valid in a leap year, so the refusal of 2026-02-29 above has to depend on the
  // year.
  EXPECT_TRUE(parse_iso("2024-02-29T00:00:00").has_value());
}

TEST(FormatUtcIso, LeavesOutAZeroFractionAndRoundTrips) {
  EXPECT_EQ(format_utc_iso(kAug10_2230Z), "2026-08-10T22:30:00+00:00");
  EXPECT_EQ(format_utc_iso(kAug10_2230Z + 500'000), "2026-08-10T22:30:00.500000+00:00");
  EXPECT_EQ(format_utc_iso(kAug10_2230Z + 7), "2026-08-10T22:30:00.000007+00:00");
  // Negative values must round down to the whole second: -1 is second -1 plus 999,999
  // microseconds. Rounding toward zero would land in 1970.
  EXPECT_EQ(format_utc_iso(-1), "1969-12-31T23:59:59.999999+00:00");
  const Micros now = now_micros();
  EXPECT_EQ(parse_iso(format_utc_iso(now)), now);
}

// The 1900 and 2000 rows cover the century rule: 1900 has no 29 February, while 2000 does.
TEST(DateArithmetic, CrossesMonthsYearsAndLeapDays) {
  struct Case {
    const char* from;
    int days;
    const char* want;
  } cases[] = {
      {"2026-01-31", 1, "2026-02-01"},  {"2026-12-31", 1, "2027-01-01"}, {"2027-01-01", -1, "2026-12-31"},
      {"2024-02-28", 1, "2024-02-29"},  {"2023-02-28", 1, "2023-03-01"}, {"2000-03-01", -1, "2000-02-29"},
      {"1900-03-01", -1, "1900-02-28"}, {"2026-08-10", 0, "2026-08-10"}, {"2026-08-10", -365, "2025-08-10"},
      {"2024-01-01", 366, "2025-01-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_days(c.from, c.days), std::optional<std::string>(c.want)) << c.from;
  for (const char* bad : {"2026-02-30", "2026-8-10", "2026-08-10T00:00", "", "abcd-ef-gh", "2026-00-10"})
    EXPECT_FALSE(add_days(bad, 1).has_value()) << bad;
  // Month and day keep their leading zeros; add_days refuses the unpadded form.
  EXPECT_EQ(format_date(CivilDay{2026, 8, 1}), "2026-08-01");
}

// The local date of `t` as SQLite computes it, the way the store filters days.
std::string sqlite_local_date(Micros t) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT date(?, 'localtime')", -1, &st, nullptr);
  const std::string iso = format_utc_iso(t);
  sqlite3_bind_text(st, 1, iso.c_str(), -1, SQLITE_TRANSIENT);
  std::string out;
  // The column text belongs to the statement, so it is copied before finalize. If no row arrives,
  // the result stays empty and can't equal a real date.
  if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

void expect_sqlite_agrees_around(Micros t) {
  // Here step counts seconds despite its type, giving 13 instants half an hour apart.
  for (Micros step = -3 * 3600; step <= 3 * 3600; step += 1800) {
    const Micros at = t + step * kSec;
    EXPECT_EQ(local_date(at), sqlite_local_date(at)) << format_utc_iso(at);
  }
}

TEST(LocalZone, EastOfUtcDayStartsBeforeUtcMidnight) {
  // POSIX zone strings count hours west of UTC, so "UTC-2" is two hours ahead of it.
  TAVROLIN_IN_ZONE("UTC-2");
  // 22:30 UTC on 10 August is 00:30 on 11 August at UTC+2.
  EXPECT_EQ(local_date(kAug10_2230Z), "2026-08-11");
  EXPECT_EQ(local_date(kAug10_2230Z - 3600 * kSec), "2026-08-10");
  EXPECT_EQ(local_day_start("2026-08-11"), std::optional<Micros>(kAug10_2230Z - 1800 * kSec));
  EXPECT_EQ(platform::parse_iso_local("2026-08-11T00:30:00"), kAug10_2230Z);
  // Without an offset parse_iso reads the text as UTC, two hours later than the local reading
  // above.
  EXPECT_EQ(parse_iso("2026-08-11T00:30:00"), kAug10_2230Z + 7200 * kSec);
  expect_sqlite_agrees_around(kAug10_2230Z);
}

TEST(LocalZone, WestOfUtcDayEndsAfterUtcMidnight) {
  TAVROLIN_IN_ZONE("UTC+5");
  // 01:00 UTC on 11 August is 20:00 on 10 August at UTC-5.
  const Micros t = kAug10_2230Z + 9000 * kSec;
  EXPECT_EQ(local_date(t), "2026-08-10");
  // This is 05:00 UTC, exactly local midnight, so the first instant already belongs to the new
  // day.
  EXPECT_EQ(local_date(t + 4 * 3600 * kSec), "2026-08-11");
  EXPECT_EQ(local_day_start("2026-08-11"), parse_iso("2026-08-11T05:00:00Z"));
  EXPECT_EQ(platform::parse_iso_local("2026-08-10T20:00:00"), t);
  expect_sqlite_agrees_around(t);
  EXPECT_FALSE(local_day_start("2026-02-30").has_value());
}

// A zone that springs forward from UTC+1 to UTC+2 at 2026-03-29T01:00Z (local
// 02:00 becomes 03:00) and falls back at 2026-10-25T01:00Z (03:00 becomes 02:00).
platform::CivilTime fake_zone(std::int64_t t) {
  // Both changes apply from their exact second: spring itself is already at +2 h, and fall is
  // already back at +1 h.
  const std::int64_t spring = 1774746000, fall = 1792890000;
  const std::int64_t local = t + (t >= spring && t < fall ? 7200 : 3600);
  // Floors the division for times before 1970, keeping the second of day in 0 to 86399: local -1
  // gives day -1 and second 86399.
  const std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const std::int64_t sod = local - days * 86400;
  const auto d = add_days(CivilDay{1970, 1, 1}, static_cast<int>(days));
  return platform::CivilTime{d.year, d.month, d.day, int(sod / 3600), int(sod / 60 % 60), int(sod % 60)};
}

// from_local_via works in whole seconds, hence the division by kSec. In October both 00:30Z and
// 01:30Z show 02:30 locally, and the earlier is expected.
TEST(FromLocal, RepeatedTimesTakeTheEarlierReadingAndSkippedTimesTheChange) {
  using platform::CivilTime;
  using platform::detail::from_local_via;
  // Ordinary times in winter and summer.
  EXPECT_EQ(from_local_via(CivilTime{2026, 1, 15, 12, 0, 0}, &fake_zone), *parse_iso("2026-01-15T11:00:00Z") / kSec);
  EXPECT_EQ(from_local_via(CivilTime{2026, 7, 15, 12, 0, 0}, &fake_zone), *parse_iso("2026-07-15T10:00:00Z") / kSec);
  // 02:30 on 25 October happens twice: first at UTC+2.
  EXPECT_EQ(from_local_via(CivilTime{2026, 10, 25, 2, 30, 0}, &fake_zone), *parse_iso("2026-10-25T00:30:00Z") / kSec);
  // 02:30 on 29 March does not exist: the change itself, 03:00 local.
  EXPECT_EQ(from_local_via(CivilTime{2026, 3, 29, 2, 30, 0}, &fake_zone), *parse_iso("2026-03-29T01:00:00Z") / kSec);
}

}  // namespace
}  // namespace tavrolin::util
