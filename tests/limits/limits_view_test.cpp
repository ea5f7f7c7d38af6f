// What the tray, the page's JSON and the notices make of stored readings.
#include "tavrolin/limits/limits_view.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tavrolin/util/json.h"

namespace tavrolin::limits {
namespace {

using test::TempDir;

// Two clocks units meet in these tests: kMin and kT0 are microseconds, kReset is Unix seconds,
// hence the division by 1'000'000. Readings carry both, observed_at in the first and resets_at in
// the second.
constexpr util::Micros kMin = 60'000'000;
const util::Micros kT0 = *util::parse_iso("2026-07-01T14:00:00+00:00");
const std::int64_t kReset = *util::parse_iso("2026-07-01T16:10:00+00:00") / 1'000'000;

// Right for July 2026 only: the day is counted from 1 July and never carries into the next month.
// The weekday is not filled in, so the "Sat" expected below has to come from the date itself.
platform::CivilTime utc(std::int64_t s) {
  platform::CivilTime c;
  c.year = 2026;
  c.month = 7;
  c.day = static_cast<int>((s - 1782864000) / 86400) + 1;  // 2026-07-01T00:00:00Z
  c.hour = static_cast<int>(s % 86400 / 3600);
  c.minute = static_cast<int>(s % 3600 / 60);
  return c;
}

records::LimitReading at(const char* tool, std::int64_t minutes, double used, int minute, std::int64_t reset) {
  return records::LimitReading{.tool = tool, .window = records::window_name(minutes), .window_minutes = minutes,
                      .used_percent = used, .resets_at = reset, .observed_at = kT0 + minute * kMin};
}

TEST(LimitsView, StoredReadingsGiveTrayLinesTheDocumentAndThePace) {
  TempDir tmp;
  records::Store store(tmp.str("t.db"));
  // Three readings with one reset time are enough for a pace; the weekly window gets just one, so
  // its tray line ends after the reset.
  for (auto [minute, used] : {std::pair{0, 50.0}, {10, 55.0}, {20, 62.0}})
    store.record_limit_reading(at("claude", 300, used, minute, kReset));
  store.record_limit_reading(at("claude", 10080, 41, 20, kReset + 3 * 86400));
  store.record_limit_reading(at("codex", 300, 12, 5, kReset - 4 * 3600));  // reset at 12:10, before now
  const util::Micros now = kT0 + 21 * kMin;
  const auto statuses = window_statuses(store, now);
  ASSERT_EQ(statuses.size(), 3u);

  // 50% to 62% in 20 minutes is 36%/h: full at 15:23, before the 16:10 reset.
  EXPECT_EQ(tray_line(statuses[0], now, utc), "Claude 5h: 62%, resets 16:10, full at 15:23 at this pace");
  EXPECT_EQ(tray_line(statuses[1], now, utc), "Claude weekly: 41%, resets Sat 16:10");
  EXPECT_EQ(tray_line(statuses[2], now, utc), std::nullopt) << "that window has reset since";

  const auto doc = util::parse_json(limits_document(statuses));
  ASSERT_TRUE(doc.has_value());
  const auto& first = (*doc)["limits"][0];
  EXPECT_EQ(first["tool"], "claude");
  EXPECT_EQ(first["label"], "Claude");
  EXPECT_EQ(first["window"], "5h");
  EXPECT_EQ(first["window_minutes"], 300);
  EXPECT_EQ(first["used_percent"], 62.0);
  EXPECT_EQ(first["resets_at"], "2026-07-01T16:10:00+00:00");
  EXPECT_EQ(first["observed_at"], "2026-07-01T14:20:00+00:00");
  EXPECT_EQ(first["source"], "official");
  EXPECT_EQ(first["reset_passed"], false);
  // 12 points in 20 minutes, times three.
  EXPECT_EQ(first["pace"]["percent_per_hour"], 36.0);
  EXPECT_EQ(first["pace"]["before_reset"], true);
  // The 38% left at 36%/h takes 63 min 20 s from 14:20, so the time has seconds in it. Cutting at
  // 16 characters compares it to the minute.
  EXPECT_EQ(first["pace"]["limit_at"].get<std::string>().substr(0, 16), "2026-07-01T15:23");
  EXPECT_TRUE((*doc)["limits"][1]["pace"].is_null()) << "one reading is no pace";
  EXPECT_EQ((*doc)["limits"][2]["reset_passed"], true);
  EXPECT_EQ(limits_document({}), R"({"limits":[]})");
}

TEST(LimitsView, ANoticeComesOncePerWindowAndReset) {
  // One object serves all the calls below, because it remembers what it has announced; their order
  // is part of the test.
  LimitNotices notices;
  auto status = [](double used, std::int64_t reset) {
    WindowStatus s;
    s.latest = at("codex", 300, used, 0, reset);
    return s;
  };
  const util::Micros now = kT0;
  // 89.9 must not be rounded up to the threshold of 90.
  EXPECT_TRUE(notices.due({status(89.9, kReset)}, now, utc).empty());
  EXPECT_EQ(notices.due({status(90, kReset)}, now, utc),
            (std::vector<std::string>{"Codex 5h limit at 90%, resets 16:10"}));
  EXPECT_TRUE(notices.due({status(95, kReset + 2)}, now, utc).empty()) << "the same window, its reset wobbling";
  // Five hours later is a new window, so 91% is announced although it is lower than the 95% before
  // it.
  EXPECT_EQ(notices.due({status(91, kReset + 5 * 3600)}, now, utc).size(), 1u) << "the next window";
  // The reset time is new to the notices and 99% is over the threshold, so only reset_passed can
  // keep this one silent.
  WindowStatus old = status(99, kReset + 10 * 3600);
  old.reset_passed = true;
  EXPECT_TRUE(notices.due({old}, now, utc).empty());
}

}  // namespace
}  // namespace tavrolin::limits
