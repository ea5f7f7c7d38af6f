// The plan_limits table on a real SQLite file: an older database gains it,
// readings are kept once, the history stays bounded.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_dir.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/time.h"

namespace tavrolin {

using records::LIMITS_TOOL_CLAUDE;
using records::LIMITS_TOOL_CODEX;
using records::LimitReading;
using records::Store;

namespace {

using test::TempDir;

// Micros counts microseconds: 60 seconds times 1,000,000.
constexpr util::Micros kMinute = 60'000'000;
const util::Micros kT0 = *util::parse_iso("2026-07-01T12:00:00+00:00");

// The window name is derived from the length, so the two cannot disagree. The source is left at
// its default, which a test below expects to be "official". Reset times are in seconds,
// observation times in microseconds.
LimitReading reading(const std::string& tool, std::int64_t minutes, double used, util::Micros at,
                     std::optional<std::int64_t> resets = 1782921600) {
  return LimitReading{.tool = tool, .window = records::window_name(minutes), .window_minutes = minutes,
                      .used_percent = used, .resets_at = resets, .observed_at = at};
}

// Works on the file through a connection of its own, beside the Store class. The ASSERT leaves
// only this helper, not the calling test. The error text belongs to SQLite and is released with
// sqlite3_free, which accepts null.
void exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

TEST(LimitsStore, AnOlderDatabaseGainsTheTableAndKeepsItsRows) {
  TempDir tmp;
  const std::string db = tmp.str("old.db");
  // A database as the previous version left it: both tables, every column, no limits.
  { Store fresh(db); }
  // The first Store is already closed by its braces here, so the table is dropped from a complete
  // database and the next Store has to create it again on opening.
  exec(db, "DROP TABLE plan_limits;"
           "INSERT INTO sessions (tool, source, pid, started_at, cost_usd, enrichment_status)"
           " VALUES ('Codex CLI', 'cli', 7, '2026-07-01T10:00:00+00:00', 0.5, 'matched');");
  Store store(db);
  EXPECT_TRUE(store.latest_limit_readings().empty());
  EXPECT_TRUE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 300, 12, kT0)));
  ASSERT_EQ(store.latest_limit_readings().size(), 1u);
  const auto row = store.get_session(1);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->get_real("cost_usd"), 0.5);
}

TEST(LimitsStore, AReadingIsKeptOnceAndTheNewestOfEachWindowIsLatest) {
  TempDir tmp;
  Store store(tmp.str("t.db"));
  // Each call below is judged against the rows the earlier ones left, so their order is part of
  // the test.
  const LimitReading first = reading(LIMITS_TOOL_CODEX, 300, 10, kT0);
  EXPECT_TRUE(store.record_limit_reading(first));
  EXPECT_FALSE(store.record_limit_reading(first)) << "the same line read again";
  EXPECT_FALSE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 300, 11, kT0 - kMinute))) << "older";
  EXPECT_FALSE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 300, 10, kT0 + 30'000'000)))
      << "unchanged within a minute";
  EXPECT_TRUE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 300, 10, kT0 + 2 * kMinute)))
      << "unchanged, but a minute on: the flat pace needs it";
  EXPECT_TRUE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 300, 14, kT0 + 3 * kMinute)));
  // Accepted at kT0 although the 300-minute window is already at kT0 + 3 minutes: age is compared
  // within one window only.
  EXPECT_TRUE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 10080, 40, kT0)));
  EXPECT_TRUE(store.record_limit_reading(reading(LIMITS_TOOL_CLAUDE, 300, 62, kT0, std::nullopt)));

  const auto latest = store.latest_limit_readings();
  ASSERT_EQ(latest.size(), 3u);
  EXPECT_EQ(latest[0], reading(LIMITS_TOOL_CLAUDE, 300, 62, kT0, std::nullopt));
  EXPECT_EQ(latest[1], reading(LIMITS_TOOL_CODEX, 300, 14, kT0 + 3 * kMinute));
  EXPECT_EQ(latest[2].window, "weekly");
  EXPECT_EQ(latest[2].source, "official");

  // Stored for this window are kT0, + 2 and + 3 minutes. Starting at + 1 minute leaves the last
  // two, oldest first.
  const auto history = store.limit_history(LIMITS_TOOL_CODEX, 300, kT0 + kMinute);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].observed_at, kT0 + 2 * kMinute);
  EXPECT_EQ(history[1].used_percent, 14);
}

TEST(LimitsStore, HistoryIsTrimmedPerWindow) {
  TempDir tmp;
  Store store(tmp.str("t.db"));
  store.record_limit_reading(reading(LIMITS_TOOL_CLAUDE, 10080, 1, kT0));
  // The percentage alternates between 0 and 1 and the readings lie two minutes apart, so none is
  // refused as unchanged and exactly five exceed the limit.
  for (int i = 0; i < records::LIMITS_HISTORY_PER_WINDOW + 5; ++i)
    ASSERT_TRUE(store.record_limit_reading(reading(LIMITS_TOOL_CODEX, 300, i % 2, kT0 + i * kMinute * 2)));
  const auto all = store.limit_history(LIMITS_TOOL_CODEX, 300, 0);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(records::LIMITS_HISTORY_PER_WINDOW));
  // Readings 0 to 4 are gone, so the first one left is number 5, observed 5 * 2 = 10 minutes after
  // kT0.
  EXPECT_EQ(all.front().observed_at, kT0 + 5 * kMinute * 2) << "the oldest go first";
  EXPECT_EQ(store.limit_history(LIMITS_TOOL_CLAUDE, 10080, 0).size(), 1u) << "other windows keep theirs";
}

}  // namespace
}  // namespace tavrolin
