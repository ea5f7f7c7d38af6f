/*
 * Checks how a generic stored row turns into a typed SessionRow and how one value turns into a
 * count. The first test sends a row through a real database file, the second builds a Row by hand
 * with wrong kinds and missing columns, and the last calls count_value directly. A value that does
 * not fit comes back as an empty optional; nothing is thrown.
 */
#include "tavrolin/records/session_row.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>

#include "support/temp_dir.h"
#include "tavrolin/records/store.h"

namespace tavrolin::records {
namespace {

// Writes over a second connection, so a row can hold kinds of value the reader has to cope with.
// ASSERT_EQ returns from this helper alone, and the calling test goes on.
void exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST(SessionRow, StoredRowIsReadOnceWithEachColumnsKind) {
  test::TempDir dir;
  const std::string db = (dir.path() / "t.db").string();
  // The Store has to come first: opening it creates the sessions table that the insert below
  // needs.
  Store store(db);
  // Values another writer might leave: a fractional and a textual count, an
  // integer cost, a missing end.
  exec(db,
       "INSERT INTO sessions (tool, source, pid, repo, terminal, command, started_at, ended_at, duration_seconds,"
       " tokens_input, tokens_output, tokens_total, cost_usd, messages, models, enrichment_status,"
       " enrichment_external_id) VALUES ('Claude Code', 'cli', 42, '/p', 'bash', 'claude --resume x',"
       " '2026-03-10T09:00:00+00:00', NULL, 12, 12.7, 'lots', 100, 3, 4, 'opus', 'matched', 'conv-1')");
  auto stored = store.get_session(1);
  ASSERT_TRUE(stored);
  const SessionRow row = read_session_row(*stored);
  EXPECT_EQ(row.id, 1);
  EXPECT_EQ(row.tool, "Claude Code");
  EXPECT_EQ(row.source, "cli");
  EXPECT_EQ(row.pid, 42);
  EXPECT_EQ(row.repo, "/p");
  EXPECT_EQ(row.command, "claude --resume x");
  EXPECT_EQ(row.started_at, "2026-03-10T09:00:00+00:00");
  EXPECT_FALSE(row.ended_at);
  EXPECT_TRUE(row.is_open());
  EXPECT_EQ(row.duration_seconds, 12.0);
  // SQLite's INTEGER affinity keeps 12.7 as a real, because converting it would lose the fraction,
  // and keeps 'lots' as text, so both reach the reader in a kind the column does not declare.
  EXPECT_EQ(row.tokens[TokenFigure::Input], 12);  // a real by its integer part
  EXPECT_FALSE(row.tokens[TokenFigure::Output]);  // text in a count column
  EXPECT_EQ(row.tokens[TokenFigure::Total], 100);
  EXPECT_FALSE(row.tokens[TokenFigure::CacheRead]);
  EXPECT_EQ(row.cost_usd, 3.0);
  EXPECT_EQ(row.messages, 4);
  EXPECT_FALSE(row.tier);
  EXPECT_EQ(row.models, "opus");
  EXPECT_EQ(row.enrichment_status, "matched");
  EXPECT_FALSE(row.enrichment_source);
  EXPECT_EQ(row.enrichment_external_id, "conv-1");
  EXPECT_EQ(read_session_rows({*stored, *stored}), (std::vector<SessionRow>{row, row}));
}

TEST(SessionRow, ValuesOfAnotherKindOrMissingColumnsReadAsNothing) {
  // The id is a real here and is refused, although a count column would accept 2.0 as 2.
  const Row row({{"id", 2.0},
                 {"command", std::int64_t{42}},
                 {"ended_at", std::string("2026-03-10T10:00:00Z")},
                 {"duration_seconds", std::string("long")},
                 {"tokens_total", std::numeric_limits<double>::infinity()}});
  const SessionRow s = read_session_row(row);
  EXPECT_FALSE(s.id);
  EXPECT_FALSE(s.command);
  EXPECT_FALSE(s.is_open());
  EXPECT_FALSE(s.duration_seconds);
  EXPECT_FALSE(s.tokens[TokenFigure::Total]);
  EXPECT_FALSE(s.tool);
  EXPECT_EQ(read_session_row(Row()), SessionRow{});
  // Being open depends on a missing end alone, so a row with nothing in it counts as open.
  EXPECT_TRUE(SessionRow{}.is_open());
}

TEST(SessionRow, CountValueTakesIntegersAndFiniteReals) {
  EXPECT_EQ(count_value(Value{std::int64_t{-3}}), -3);
  EXPECT_EQ(count_value(Value{7.9}), 7);
  EXPECT_EQ(count_value(Value{std::nan("")}), std::nullopt);
  // Finite, but above the largest 64-bit integer (about 9.22e18), so it has no count.
  EXPECT_EQ(count_value(Value{1e19}), std::nullopt);
  EXPECT_EQ(count_value(Value{std::string("5")}), std::nullopt);
  EXPECT_EQ(count_value(null_value()), std::nullopt);
}

}  // namespace
}  // namespace tavrolin::records
