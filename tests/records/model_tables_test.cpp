// Splits by model on a real database file: written with a session's figures
// and replaced with them, kept beside the ledger's days, and gained by a
// database made before they existed.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/temp_dir.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/records/store.h"

namespace tavrolin::records {
namespace {

const ModelSplit kTwo = {{"claude-opus-4-1", 10, 20, 300, 40, 370, 0.75},
                         {"claude-haiku-4-5", 1, 2, 30, 4, 37, 0.0125}};

std::int64_t closed_row(Store& store) {
  Event ev{.tool = "Claude Code", .event = EventType::SESSION_STARTED, .timestamp = "2026-03-10T10:00:00+00:00"};
  ev.metadata = {{"pid", 7}};
  const auto id = store.open_session(ev);
  store.close_session(id, "2026-03-10T11:00:00+00:00");
  return id;
}

ColumnValues figures(double cost) { return {{"cost_usd", cost}, {"enrichment_status", std::string("matched")}}; }

TEST(SessionModels, WrittenWithTheFiguresAndReplacedWithThem) {
  test::TempDir dir;
  Store store(dir.str("t.db"));
  const auto id = closed_row(store);
  const auto other = closed_row(store);
  store.update_enrichment(id, figures(0.7625), &kTwo);
  store.update_enrichment(other, figures(1.0), &kTwo);
  EXPECT_EQ(store.model_splits({id, other, 999}), (std::map<std::int64_t, ModelSplit>{{id, kTwo}, {other, kTwo}}));

  struct Case {
    const char* what;
    std::optional<ModelSplit> split;  // nothing: written without one
    ModelSplit stored;
  };
  const ModelSplit one = {{"claude-opus-4-1", 5, 5, 0, 0, 10, 0.1}};
  // A model named twice is one part with both figures.
  const ModelSplit repeated = {{"m", 1, 0, 0, 0, 1, 0.5}, {"m", 2, 0, 0, 0, 2, 0.25}};
  const Case cases[] = {
      {"figures without a split leave it", std::nullopt, kTwo},
      {"a new split replaces the old", one, one},
      {"a repeated model is added up", repeated, {{"m", 3, 0, 0, 0, 3, 0.75}}},
      {"an empty split removes it", ModelSplit{}, {}},
  };
  for (const Case& c : cases) {
    store.update_enrichment(id, figures(0.5), c.split ? &*c.split : nullptr);
    const auto got = store.model_splits({id});
    EXPECT_EQ(got.count(id) ? got.at(id) : ModelSplit{}, c.stored) << c.what;
  }
  EXPECT_EQ(store.model_splits({other}).at(other), kTwo);  // another row keeps its own
  // A refused write leaves the split as it was.
  EXPECT_THROW(store.update_enrichment(other, {{"no_such_column", 1.0}}, &one), UnknownEnrichmentColumnError);
  EXPECT_EQ(store.model_splits({other}).at(other), kTwo);
}

TEST(SessionModels, AnOlderDatabaseGainsTheTablesAndAReaderOfItFindsNoSplit) {
  test::TempDir dir;
  const std::string path = dir.str("old.db");
  std::int64_t id = 0;
  {
    Store store(path);
    id = closed_row(store);
    store.update_enrichment(id, figures(0.7625));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE session_models; DROP TABLE conversation_day_models;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  {
    // The terminal report beside an older agent: the file as it is.
    Store reader(path, StoreOpen::ReadOnly);
    EXPECT_TRUE(reader.model_splits({id}).empty());
  }
  Store store(path);
  EXPECT_EQ(store.get_session(id)->get_real("cost_usd"), 0.7625);
  EXPECT_TRUE(store.model_splits({id}).empty());
  store.update_enrichment(id, figures(0.7625), &kTwo);
  EXPECT_EQ(store.model_splits({id}).at(id), kTwo);
}

TEST(ConversationDayModels, EachDayKeepsItsSplitAndAReadingReplacesThem) {
  test::TempDir dir;
  ConversationLedger ledger(dir.str("t.db"));
  auto day = [](const std::string& d, std::int64_t tokens, ModelSplit split) {
    LedgerRecord r;
    r.tool = "Claude Code";
    r.conversation_id = "c-1";
    r.day = d;
    r.tokens.total() = tokens;
    r.model_split = std::move(split);
    return r;
  };
  const ModelSplit one = {{"claude-opus-4-1", 5, 5, 0, 0, 10, 0.1}};
  const std::vector<LedgerRecord> first = {day("2026-03-10", 407, kTwo), day("2026-03-11", 10, one)};
  ASSERT_TRUE(ledger.replace_conversation("Claude Code", "c-1", first));
  EXPECT_EQ(ledger.records_between("2026-03-01", "2026-04-01"), first);
  EXPECT_EQ(ledger.records_for_day("2026-03-11"), std::vector<LedgerRecord>{first[1]});

  // A later reading: the first day is no longer split, the second is.
  const std::vector<LedgerRecord> later = {day("2026-03-10", 407, {}), day("2026-03-11", 20, kTwo)};
  ASSERT_TRUE(ledger.replace_conversation("Claude Code", "c-1", later));
  EXPECT_EQ(ledger.records_between("2026-03-01", "2026-04-01"), later);
}

}  // namespace
}  // namespace tavrolin::records
