// The conversation ledger on a real database file: replaced by a reading of
// at least as many tokens, never lowered or emptied, and created in a
// database made before it existed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/temp_dir.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/records/store.h"

namespace tavrolin::records {
namespace {

// Tool and conversation are fixed, so records made here belong to one conversation and differ by
// day and tokens. The cost follows the tokens: 100 tokens give 0.1.
LedgerRecord day_record(const std::string& day, std::int64_t tokens) {
  LedgerRecord r;
  r.tool = "Gemini CLI";
  r.conversation_id = "g-1";
  r.day = day;
  r.tokens.total() = tokens;
  r.cost_usd = tokens / 1000.0;
  r.source = "ccusage";
  return r;
}

TEST(ConversationLedger, AReadingReplacesItsConversationUnlessItHoldsLess) {
  test::TempDir dir;
  ConversationLedger ledger(dir.str("t.db"));
  // The starting total is 150 tokens, the figure the first three cases are measured against.
  const std::vector<LedgerRecord> two = {day_record("2026-03-10", 100), day_record("2026-03-11", 50)};
  EXPECT_TRUE(ledger.replace_conversation("Gemini CLI", "g-1", two));
  EXPECT_EQ(ledger.records_between("2026-03-01", "2026-04-01"), two);

  struct Case {
    const char* what;
    std::vector<LedgerRecord> records;
    bool written;
  };
  // Order matters, since each case meets what the one before left. What counts is the sum over the
  // days: 100 is below 150 and is refused, 90 + 60 equals 150 and replaces the days, and 90 + 60 +
  // 1 = 151 replaces them again.
  const Case cases[] = {
      {"nothing read (the log vanished)", {}, false},
      {"fewer tokens (the log shrank)", {day_record("2026-03-10", 100)}, false},
      {"as many, cut into other days (another zone)", {day_record("2026-03-10", 90), day_record("2026-03-11", 60)}, true},
      {"more tokens (it grew)", {day_record("2026-03-10", 90), day_record("2026-03-11", 60), day_record("2026-03-12", 1)},
       true},
  };
  for (const Case& c : cases) {
    const auto before = ledger.records_between("2026-03-01", "2026-04-01");
    EXPECT_EQ(ledger.replace_conversation("Gemini CLI", "g-1", c.records), c.written) << c.what;
    // A refused reading must leave the earlier records exactly as they were, so the expected value
    // is the copy taken before the call.
    EXPECT_EQ(ledger.records_between("2026-03-01", "2026-04-01"), c.written ? c.records : before) << c.what;
  }
  EXPECT_EQ(ledger.records_for_day("2026-03-12").size(), 1u);
  // The extra parentheses keep the macro from splitting at the comma inside the braces. A
  // conversation missing from the map would read as 0 here and fail the comparison.
  EXPECT_EQ((ledger.conversation_totals()[{"Gemini CLI", "g-1"}]), 151);
}

TEST(ConversationLedger, StateAndProgressKeep) {
  test::TempDir dir;
  {
    // This ledger is closed at the end of the block, so the values checked afterwards must come
    // from the file and not from memory.
    ConversationLedger ledger(dir.str("t.db"));
    EXPECT_EQ(ledger.progress(), HistoryProgress{});
    ledger.set_progress({1240, 3173, true});
    ledger.set_state("whole_read_zone", "0,0");
  }
  ConversationLedger again(dir.str("t.db"));
  EXPECT_EQ(again.progress(), (HistoryProgress{1240, 3173, true}));
  EXPECT_EQ(again.state("whole_read_zone"), "0,0");
  // A name not stored gives nullopt, which keeps it apart from a stored empty text.
  EXPECT_EQ(again.state("missing"), std::nullopt);
}

TEST(ConversationLedger, AnOlderDatabaseGainsTheTablesWhenTheStoreOpensIt) {
  test::TempDir dir;
  // The older database is made by letting the store create a current one and then dropping the two
  // tables through SQLite directly. Opening the store once more must bring them back.
  const std::string path = dir.str("old.db");
  { Store store(path); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE conversation_days; DROP TABLE history_state;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  { Store store(path); }
  // Opened read-only, so the check itself cannot create the file or the tables it looks for.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // Stays 0 if the query fails, so the comparison with 2 also catches an error in the query.
  int tables = 0;
  sqlite3_exec(
      db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('conversation_days', 'history_state')",
      [](void* out, int, char** values, char**) {
        *static_cast<int*>(out) = std::atoi(values[0]);
        // A result other than 0 would make SQLite abort the query.
        return 0;
      },
      &tables, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(tables, 2);
}

}  // namespace
}  // namespace tavrolin::records

namespace tavrolin::records {
namespace {

// Live records (the reader's figures between two runs of the tool) give way
// to the tool's next reading whatever it holds, and a database made before
// them gains their column.
TEST(ConversationLedger, LiveRecordsGiveWayToTheToolsReading) {
  test::TempDir dir;
  const std::string path = dir.str("t.db");
  { Store store(path); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Taking the column away imitates a database from before live records; the store opened next has
  // to add it, as the ledger below relies on it.
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE conversation_days DROP COLUMN live", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  { Store store(path); }
  ConversationLedger ledger(path);
  // Same day and conversation as the tool's readings, so a live record competes with them for the
  // same place.
  auto live = [](std::int64_t tokens) {
    LedgerRecord r = day_record("2026-03-11", tokens);
    r.live = true;
    return r;
  };
  struct Step {
    const char* what;
    LedgerRecord reading;
    bool written;
    std::int64_t stored;
  };
  // The rule depends on what is stored. Live 130 replaces the tool's 100, and live 120 is refused
  // as lower. The tool's 128 is lower than 130 too, yet it is taken because the stored figure is
  // live. After that 127 meets a tool's figure of 128 and is refused, so the steps must run in
  // this order.
  const std::vector<Step> steps = {
      {"the tool's reading", day_record("2026-03-11", 100), true, 100},
      {"live, more", live(130), true, 130},
      {"live, fewer", live(120), false, 130},
      {"the tool's, fewer than the live figures", day_record("2026-03-11", 128), true, 128},
      {"the tool's, fewer than its own", day_record("2026-03-11", 127), false, 128},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ledger.replace_conversation("Gemini CLI", "g-1", {s.reading}), s.written) << s.what;
    const auto stored = ledger.records_for_day("2026-03-11");
    // One record per step shows that a reading replaces the stored one instead of joining it. The
    // test stops here otherwise, as the lines below read the first element.
    ASSERT_EQ(stored.size(), 1u) << s.what;
    EXPECT_EQ(stored[0].tokens.total(), s.stored) << s.what;
    EXPECT_EQ(stored[0].live, s.written ? s.reading.live : stored[0].live) << s.what;
    // A conversation held live is always read again.
    EXPECT_EQ(ledger.conversation_totals().count({"Gemini CLI", "g-1"}), stored[0].live ? 0u : 1u) << s.what;
  }
}

}  // namespace
}  // namespace tavrolin::records
