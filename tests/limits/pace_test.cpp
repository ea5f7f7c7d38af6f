// The pace arithmetic on tables of readings.
#include "tavrolin/limits/pace.h"

#include <gtest/gtest.h>

namespace tavrolin::limits {

using records::LimitReading;

namespace {

// Points are given in minutes after kT0 and turned into microseconds with this; kReset lies at
// minute 130, in Unix seconds.
constexpr util::Micros kMin = 60'000'000;
const util::Micros kT0 = *util::parse_iso("2026-07-01T14:00:00+00:00");
const std::int64_t kReset = *util::parse_iso("2026-07-01T16:10:00+00:00") / 1'000'000;

struct Point {
  int minute;  // after kT0
  double used;
  // Rows that leave this out belong to one window; a row sets it to move to a later window or to
  // make the time wobble.
  std::int64_t reset = kReset;
};

// The readings come out in the order of the points, which the rows list oldest first.
std::vector<LimitReading> history(const std::vector<Point>& points) {
  std::vector<LimitReading> out;
  for (const Point& p : points)
    out.push_back(LimitReading{.tool = "claude", .window = "5h", .window_minutes = 300, .used_percent = p.used,
                               .resets_at = p.reset, .observed_at = kT0 + p.minute * kMin});
  return out;
}

TEST(Pace, PercentPerHourAndTheTimeTheLimitIsReached) {
  struct Case {
    const char* name;
    std::vector<Point> points;
    int now_minute;
    std::optional<double> per_hour;      // nothing: no pace shown
    std::optional<int> limit_minute;     // after kT0
    bool before_reset;
  };
  // The rows without a trace of their own: with the reading at minute -30 left out, 50% to 60% in
  // 20 minutes is 30%/h, and 40% more takes 80 minutes, giving 105. After the reset, 2% to 5% in
  // 15 minutes is 12%/h; 95% more takes 475 minutes, giving 505, past that window's reset at 430.
  // At 100% the limit time is the newest reading's own, minute 20.
  const std::vector<Case> cases = {
      // 40% to 50% in 30 minutes: 20%/h; 50% more takes 2.5 h, after the 16:10 reset.
      {"steady, after the reset", {{0, 40}, {10, 43}, {20, 47}, {30, 50}}, 31, 20.0, 180, false},
      // 50% to 62% in 20 minutes: 36%/h; 38% more takes 63.3 min: 15:23, before 16:10.
      {"fast, before the reset", {{10, 50}, {20, 55}, {30, 62}}, 30, 36.0, 93, true},
      {"only readings older than 30 minutes count", {{-30, 0}, {5, 50}, {15, 55}, {25, 60}}, 25, 30.0, 105, true},
      {"a single reading", {{0, 50}}, 1, std::nullopt, std::nullopt, false},
      {"too short a span", {{0, 50}, {5, 60}}, 6, std::nullopt, std::nullopt, false},
      {"flat: no limit time", {{0, 50}, {15, 50}}, 16, 0.0, std::nullopt, false},
      {"the newest is stale", {{0, 50}, {15, 55}}, 50, std::nullopt, std::nullopt, false},
      // After a reset the figure falls; only the new window's readings count.
      {"a reset in between", {{0, 90}, {10, 95}, {15, 2, kReset + 18000}, {30, 5, kReset + 18000}}, 30, 12.0,
       505, false},
      {"the reset time wobbles by seconds", {{0, 10}, {15, 15, kReset + 4}, {30, 20, kReset - 3}}, 30, 20.0, 270,
       false},
      {"at the limit already", {{0, 90}, {20, 100}}, 20, 30.0, 20, true},
  };
  for (const Case& c : cases) {
    const auto pace = pace_of(history(c.points), kT0 + c.now_minute * kMin);
    ASSERT_EQ(pace.has_value(), c.per_hour.has_value()) << c.name;
    // A row that expects no pace ends here, since the checks below read through the optional.
    if (!pace) continue;
    EXPECT_NEAR(pace->percent_per_hour, *c.per_hour, 1e-9) << c.name;
    ASSERT_EQ(pace->limit_at.has_value(), c.limit_minute.has_value()) << c.name;
    if (pace->limit_at) {
      // Limit times are whole minutes in the table, so half a minute is allowed: the fast row
      // gives 93.33 against 93.
      EXPECT_NEAR(double(*pace->limit_at - kT0) / kMin, *c.limit_minute, 0.5) << c.name;
    }
    EXPECT_EQ(pace->before_reset, c.before_reset) << c.name;
  }
}

}  // namespace
}  // namespace tavrolin::limits
