// The open rows of today, as the page shows them before any figure exists.
#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "tavrolin/reporting/running_sessions.h"

namespace tavrolin::reporting {
namespace {

using namespace test;

TEST(RunningSessions, TodaysOpenRowsNamedAsTheDayDocumentNamesThem) {
  const util::Micros now = util::now_micros();
  const std::string today = platform::local_date(now);
  // The oldest row meant for today starts 1500 seconds back. At 00:20 that would already be
  // yesterday, so the test is skipped during the first half hour of a day.
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  TempDir home;
  records::Settings settings = settings_in(home);
  std::int64_t cli = 0, desktop = 0;
  {
    // The block closes the store before running_sessions_json opens the same database by its path.
    records::Store store(settings.db_path);
    seed(store, {.started = iso_ago(1500, now), .ended = iso_ago(1400, now)});  // closed
    cli = seed(store, {.started = iso_ago(1200, now), .terminal = "", .repo = "/src/<b>"});
    desktop = seed(store, {.started = iso_ago(900, now), .terminal = "Claude Desktop"});
    seed(store, {.tool = "Aider", .started = iso_ago(600, now),
                 .enrichment = {{"enrichment_status", std::string("duplicate")}}});  // noise
    seed(store, {.tool = "Gemini CLI", .source = "browser", .started = iso_ago(300, now)});
    // Open since yesterday: not a row of today.
    seed(store, {.started = util::format_utc_iso(*platform::local_day_start(today) - 3'600'000'000LL)});
  }
  const Json doc = Json::parse(running_sessions_json(settings.db_path, today));
  EXPECT_EQ(doc["date"], today);
  const Json& rows = doc["sessions"];
  // Six rows were seeded. The closed one, the duplicate and yesterday's drop out, and the rest
  // come oldest start first: 1200, 900 and 300 seconds ago.
  ASSERT_EQ(rows.size(), 3u);
  // The whole object is compared, so an extra key fails here as well. The empty terminal reads
  // "unknown", and the angle brackets in the folder arrive unchanged.
  EXPECT_EQ(rows[0], (Json{{"id", cli}, {"tool", "Claude Code CLI"}, {"started_at", iso_ago(1200, now)},
                           {"repo", "/src/<b>"}, {"terminal", "unknown"}}));
  EXPECT_EQ(rows[1]["id"], desktop);
  // Both rows were stored as tool "Claude Code"; the terminal "Claude Desktop" is what sets this
  // one apart.
  EXPECT_EQ(rows[1]["tool"], "Claude Code Desktop");
  EXPECT_EQ(rows[1]["terminal"], "desktop");
  EXPECT_EQ(rows[2]["tool"], "Gemini CLI");
  EXPECT_EQ(rows[2]["terminal"], "browser");
}

}  // namespace
}  // namespace tavrolin::reporting
