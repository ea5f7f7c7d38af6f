/*
 * Exercises the Store against real database files: the schema it creates or upgrades, the files it
 * refuses, and the session rows it opens, closes, enriches and selects by day. Most tests write
 * through the Store and read back through its own queries; schema and raw-row checks use a
 * separate SQLite connection, so they see what is in the file. Sessions start from events built by
 * one helper and are told apart by pid. Tests that depend on local days set the time zone before
 * they query, because the same UTC instant can fall on different dates.
 */
#include "tavrolin/records/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/temp_dir.h"
#include "support/zone_scope.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {
namespace {

using test::TempDir;

// Runs SQL on the file with a connection of our own; returns the rows as text.
std::vector<std::vector<std::string>> query(const std::string& db_path, const std::string& sql) {
  // Reads the file as another program would, independent of the Store's own connection. A
  // statement that does not compile is reported as a failure and gives no rows.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  std::vector<std::vector<std::string>> rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const auto* t = sqlite3_column_text(st, i);
        // SQLite returns a null pointer for an SQL null, which cannot become a std::string. The
        // word NULL stands in for it, so a null and the text NULL look the same in these results.
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      rows.push_back(row);
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  // The statement has to be finalized before the close: sqlite3_close refuses a connection that
  // still has one. After a failed prepare the pointer is null and finalizing it does nothing.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Unlike query, this runs several statements separated by semicolons in one call, which the
// upgrade tests need to build an old table and fill or alter it.
void exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// The pid is set after the extra metadata is moved in, so the argument wins over a pid in the
// extra object. The source is left at the event's default, which the tests below read back as
// "cli".
Event started(const std::string& tool, std::int64_t pid, const std::string& at, util::Json extra = util::Json::object()) {
  Event e{.tool = tool, .event = EventType::SESSION_STARTED, .timestamp = at};
  e.metadata = std::move(extra);
  e.metadata["pid"] = pid;
  return e;
}

// cid, name, type, notnull, dflt_value, pk of every column.
using Columns = std::vector<std::vector<std::string>>;

TEST(StoreSchema, FreshDatabaseHasExactlyTheTablesColumnsDefaultsAndIndexes) {
  TempDir tmp;
  const std::string db = tmp.str("data/nested/tavrolin.db");  // missing parents are created
  { Store store(db); }
  // The Store above is already closed, so this list is compared with what was left in the file.
  // The order matters as well as the names, because the first field is the column's position.
  const Columns sessions = {
      {"0", "id", "INTEGER", "0", "NULL", "1"},
      {"1", "tool", "TEXT", "1", "NULL", "0"},
      {"2", "source", "TEXT", "1", "NULL", "0"},
      {"3", "pid", "INTEGER", "1", "NULL", "0"},
      {"4", "external_id", "TEXT", "0", "NULL", "0"},
      {"5", "repo", "TEXT", "0", "NULL", "0"},
      {"6", "terminal", "TEXT", "0", "NULL", "0"},
      {"7", "command", "TEXT", "0", "NULL", "0"},
      {"8", "tier", "TEXT", "0", "NULL", "0"},
      {"9", "started_at", "TEXT", "1", "NULL", "0"},
      {"10", "ended_at", "TEXT", "0", "NULL", "0"},
      {"11", "duration_seconds", "REAL", "0", "NULL", "0"},
      {"12", "tokens_input", "INTEGER", "0", "NULL", "0"},
      {"13", "tokens_output", "INTEGER", "0", "NULL", "0"},
      {"14", "tokens_cache_read", "INTEGER", "0", "NULL", "0"},
      {"15", "tokens_cache_creation", "INTEGER", "0", "NULL", "0"},
      {"16", "tokens_total", "INTEGER", "0", "NULL", "0"},
      {"17", "cost_usd", "REAL", "0", "NULL", "0"},
      {"18", "messages", "INTEGER", "0", "NULL", "0"},
      {"19", "api_equivalent_usd", "REAL", "0", "NULL", "0"},
      {"20", "models", "TEXT", "0", "NULL", "0"},
      {"21", "enrichment_status", "TEXT", "1", "'pending'", "0"},
      {"22", "enrichment_source", "TEXT", "0", "NULL", "0"},
      {"23", "enrichment_external_id", "TEXT", "0", "NULL", "0"},
      {"24", "enriched_at", "TEXT", "0", "NULL", "0"},
      {"25", "premium_requests", "REAL", "0", "NULL", "0"},
  };
  EXPECT_EQ(query(db, "PRAGMA table_info(sessions)"), sessions);
  // SQLite reports the default of created_at without the outer parentheses that the CREATE TABLE
  // text has around it.
  const Columns raw = {
      {"0", "id", "INTEGER", "0", "NULL", "1"},
      {"1", "timestamp", "TEXT", "1", "NULL", "0"},
      {"2", "source", "TEXT", "1", "NULL", "0"},
      {"3", "tool", "TEXT", "1", "NULL", "0"},
      {"4", "event", "TEXT", "1", "NULL", "0"},
      {"5", "metadata_json", "TEXT", "1", "NULL", "0"},
      {"6", "schema_version", "INTEGER", "1", "NULL", "0"},
      {"7", "created_at", "TEXT", "1", "datetime('now')", "0"},
  };
  EXPECT_EQ(query(db, "PRAGMA table_info(raw_events)"), raw);
  // sqlite_sequence is not one of the Store's own tables: SQLite adds it as soon as a table uses
  // AUTOINCREMENT.
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Columns{{"conversation_day_models"}, {"conversation_days"}, {"history_state"}, {"learned_prices"}, {"plan_limits"},
                     {"raw_events"}, {"session_models"}, {"sessions"}, {"sqlite_sequence"}}));
  // The sqlite_autoindex entries are SQLite's own, made for primary keys that are not a plain
  // INTEGER PRIMARY KEY. That is why sessions, raw_events and plan_limits have none.
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
            (Columns{{"idx_conversation_days_day"}, {"idx_plan_limits_window"}, {"idx_sessions_open"},
                     {"idx_sessions_started_at"}, {"sqlite_autoindex_conversation_day_models_1"},
                     {"sqlite_autoindex_conversation_days_1"}, {"sqlite_autoindex_history_state_1"}, {"sqlite_autoindex_learned_prices_1"},
                     {"sqlite_autoindex_session_models_1"}}));
  // The last field is the place in the primary key, not a yes or no: tool is 1 and model is 2, so
  // the key is the pair in that order.
  const Columns prices = {
      {"0", "tool", "TEXT", "1", "NULL", "1"},           {"1", "model", "TEXT", "1", "NULL", "2"},
      {"2", "input", "REAL", "1", "NULL", "0"},          {"3", "output", "REAL", "1", "NULL", "0"},
      {"4", "cache_read", "REAL", "1", "NULL", "0"},     {"5", "cache_write_5m", "REAL", "1", "NULL", "0"},
      {"6", "cache_write_1h", "REAL", "1", "NULL", "0"}, {"7", "rows", "INTEGER", "1", "0", "0"},
      {"8", "learned_at", "TEXT", "0", "NULL", "0"},
  };
  EXPECT_EQ(query(db, "PRAGMA table_info(learned_prices)"), prices);
  EXPECT_EQ(query(db, "SELECT name FROM pragma_index_info('idx_sessions_open')"),
            (Columns{{"tool"}, {"pid"}, {"ended_at"}}));
  EXPECT_EQ(query(db, "SELECT name FROM pragma_index_info('idx_sessions_started_at')"), (Columns{{"started_at"}}));
  // WAL mode is recorded in the file itself, so a new connection that sets nothing still reports
  // it.
  EXPECT_EQ(query(db, "PRAGMA journal_mode"), (Columns{{"wal"}}));
  // Opening again changes nothing.
  { Store again(db); }
  EXPECT_EQ(query(db, "PRAGMA table_info(sessions)"), sessions);
}

TEST(StoreSchema, OlderDatabaseGainsTheLaterColumnsAtTheEndInOrder) {
  TempDir tmp;
  const std::string db = tmp.str("old.db");
  // Builds a sessions table with 20 columns, numbered 0 to 19, and one row whose values must
  // survive the upgrade.
  exec(db,
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, tool TEXT NOT NULL, source TEXT NOT NULL,"
       " pid INTEGER NOT NULL, repo TEXT, terminal TEXT, command TEXT, started_at TEXT NOT NULL, ended_at TEXT,"
       " duration_seconds REAL, tokens_input INTEGER, tokens_output INTEGER, tokens_cache_read INTEGER,"
       " tokens_cache_creation INTEGER, tokens_total INTEGER, cost_usd REAL, models TEXT,"
       " enrichment_status TEXT NOT NULL DEFAULT 'pending', enrichment_source TEXT, enriched_at TEXT);"
       "INSERT INTO sessions (tool, source, pid, repo, started_at, cost_usd, enrichment_status)"
       " VALUES ('Aider', 'cli', 9, '/src/app', '2026-08-10T10:00:00+00:00', 1.25, 'matched');");
  Store store(db);
  // Numbers from 20 up are the columns that opening the Store has added to the old 20.
  const auto cols = query(db, "SELECT name, type FROM pragma_table_info('sessions') WHERE cid >= 20");
  // Columns can be added only at the end, so an upgraded table has another order than a fresh one:
  // tier is column 8 there and 20 here. Code that reads a row by position would mix them up.
  EXPECT_EQ(cols, (Columns{{"tier", "TEXT"},
                           {"external_id", "TEXT"},
                           {"messages", "INTEGER"},
                           {"api_equivalent_usd", "REAL"},
                           {"enrichment_external_id", "TEXT"},
                           {"premium_requests", "REAL"}}));
  const auto row = store.get_session(1);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->get_text("repo"), "/src/app");
  EXPECT_EQ(row->get_real("cost_usd"), 1.25);
  EXPECT_EQ(row->get_text("enrichment_status"), "matched");
  for (const char* c :
       {"tier", "external_id", "messages", "api_equivalent_usd", "enrichment_external_id", "premium_requests"}) {
    // Both checks are needed: the first shows that the column exists in the row, the second that
    // the old row got no made-up value for it.
    EXPECT_TRUE(row->has(c)) << c;
    EXPECT_TRUE(row->is_null(c)) << c;
  }
  // The raw event log and indexes that the old file lacked are there too.
  EXPECT_GT(store.insert_event(started("Aider", 9, "2026-08-10T10:00:00+00:00")), 0);
  // The pattern matches idx_sessions_open and idx_sessions_started_at, which the old file did not
  // have.
  EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_sessions_%'"),
            (Columns{{"2"}}));
}

// The figures of one model's part, as both tables of parts declare them.
#define MODEL_PARTS(key)                                                                                     \
  "    tokens_input INTEGER NOT NULL DEFAULT 0,\n    tokens_output INTEGER NOT NULL DEFAULT 0,\n"           \
  "    tokens_cache_read INTEGER NOT NULL DEFAULT 0,\n    tokens_cache_creation INTEGER NOT NULL DEFAULT 0,\n" \
  "    tokens_total INTEGER NOT NULL DEFAULT 0,\n    cost_usd REAL,\n    PRIMARY KEY (" key ")\n)"

// The schema text SQLite keeps, exactly as every earlier version wrote it: a
// fresh database, and an older one upgraded from each step it may stand at.
TEST(StoreSchema, StoredSchemaTextOfFreshAndUpgradedDatabasesIsUnchanged) {
  // SQLite keeps the text of a CREATE statement with its spaces and line breaks, so a mere change
  // of layout in the schema fails this test, even when the columns stay the same.
  const std::string sessions_fresh =
      "CREATE TABLE sessions (\n"
      "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    tool TEXT NOT NULL,\n    source TEXT NOT NULL,\n"
      "    pid INTEGER NOT NULL,\n    external_id TEXT,\n    repo TEXT,\n    terminal TEXT,\n    command TEXT,\n"
      "    tier TEXT,\n    started_at TEXT NOT NULL,\n    ended_at TEXT,\n    duration_seconds REAL,\n"
      "    tokens_input INTEGER,\n    tokens_output INTEGER,\n    tokens_cache_read INTEGER,\n"
      "    tokens_cache_creation INTEGER,\n    tokens_total INTEGER,\n    cost_usd REAL,\n    messages INTEGER,\n"
      "    api_equivalent_usd REAL,\n    models TEXT,\n    enrichment_status TEXT NOT NULL DEFAULT 'pending',\n"
      "    enrichment_source TEXT,\n    enrichment_external_id TEXT,\n    enriched_at TEXT,\n"
      "    premium_requests REAL\n)";
  // Rows stand in the order of the query below, by type and then by name, so the indexes precede
  // the tables. A new object must be put in its sorted place. Automatic indexes have no SQL text
  // and read as NULL.
  const Columns fresh = {
      {"index", "idx_conversation_days_day", "conversation_days",
       "CREATE INDEX idx_conversation_days_day ON conversation_days (day)"},
      {"index", "idx_plan_limits_window", "plan_limits",
       "CREATE INDEX idx_plan_limits_window ON plan_limits (tool, window_minutes, observed_at)"},
      {"index", "idx_sessions_open", "sessions", "CREATE INDEX idx_sessions_open ON sessions (tool, pid, ended_at)"},
      {"index", "idx_sessions_started_at", "sessions",
       "CREATE INDEX idx_sessions_started_at ON sessions (started_at)"},
      {"index", "sqlite_autoindex_conversation_day_models_1", "conversation_day_models", "NULL"},
      {"index", "sqlite_autoindex_conversation_days_1", "conversation_days", "NULL"},
      {"index", "sqlite_autoindex_history_state_1", "history_state", "NULL"},
      {"index", "sqlite_autoindex_learned_prices_1", "learned_prices", "NULL"},
      {"index", "sqlite_autoindex_session_models_1", "session_models", "NULL"},
      {"table", "conversation_day_models", "conversation_day_models",
       "CREATE TABLE conversation_day_models (\n    tool TEXT NOT NULL,\n    conversation_id TEXT NOT NULL,\n"
       "    day TEXT NOT NULL,\n    model TEXT NOT NULL,\n    position INTEGER NOT NULL,\n" MODEL_PARTS(
           "tool, conversation_id, day, model")},
      {"table", "conversation_days", "conversation_days",
       "CREATE TABLE conversation_days (\n    tool TEXT NOT NULL,\n    conversation_id TEXT NOT NULL,\n"
       "    day TEXT NOT NULL,\n    tokens_input INTEGER NOT NULL DEFAULT 0,\n"
       "    tokens_output INTEGER NOT NULL DEFAULT 0,\n    tokens_cache_read INTEGER NOT NULL DEFAULT 0,\n"
       "    tokens_cache_creation INTEGER NOT NULL DEFAULT 0,\n    tokens_total INTEGER NOT NULL DEFAULT 0,\n"
       "    cost_usd REAL,\n    unpriced INTEGER NOT NULL DEFAULT 0,\n    models TEXT,\n    repo TEXT,\n"
       "    surface TEXT,\n    first_activity TEXT,\n    last_activity TEXT,\n    source TEXT,\n    read_at TEXT,\n"
       "    live INTEGER NOT NULL DEFAULT 0,\n    PRIMARY KEY (tool, conversation_id, day)\n)"},
      {"table", "history_state", "history_state", "CREATE TABLE history_state (\n    key TEXT PRIMARY KEY,\n    value TEXT\n)"},
      {"table", "learned_prices", "learned_prices",
       "CREATE TABLE learned_prices (\n    tool TEXT NOT NULL,\n    model TEXT NOT NULL,\n    input REAL NOT NULL,\n"
       "    output REAL NOT NULL,\n    cache_read REAL NOT NULL,\n    cache_write_5m REAL NOT NULL,\n"
       "    cache_write_1h REAL NOT NULL,\n    rows INTEGER NOT NULL DEFAULT 0,\n    learned_at TEXT,\n"
       "    PRIMARY KEY (tool, model)\n)"},
      {"table", "plan_limits", "plan_limits",
       "CREATE TABLE plan_limits (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    tool TEXT NOT NULL,\n"
       "    window TEXT NOT NULL,\n    window_minutes INTEGER NOT NULL,\n    used_percent REAL NOT NULL,\n"
       "    resets_at INTEGER,\n    observed_at TEXT NOT NULL,\n    source TEXT NOT NULL DEFAULT 'official'\n)"},
      {"table", "raw_events", "raw_events",
       "CREATE TABLE raw_events (\n    id INTEGER PRIMARY KEY AUTOINCREMENT,\n    timestamp TEXT NOT NULL,\n"
       "    source TEXT NOT NULL,\n    tool TEXT NOT NULL,\n    event TEXT NOT NULL,\n"
       "    metadata_json TEXT NOT NULL,\n    schema_version INTEGER NOT NULL,\n"
       "    created_at TEXT NOT NULL DEFAULT (datetime('now'))\n)"},
      {"table", "session_models", "session_models",
       "CREATE TABLE session_models (\n    session_id INTEGER NOT NULL,\n    model TEXT NOT NULL,\n"
       "    position INTEGER NOT NULL,\n" MODEL_PARTS("session_id, model")},
      {"table", "sessions", "sessions", sessions_fresh},
      {"table", "sqlite_sequence", "sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
  };
  const std::string all_objects = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";
  TempDir tmp;
  {
    const std::string db = tmp.str("fresh.db");
    { Store store(db); }
    EXPECT_EQ(query(db, all_objects), fresh);
  }

  // The first sessions table; the later columns went on its end one by one.
  const std::string first =
      "CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, tool TEXT NOT NULL, source TEXT NOT NULL,"
      " pid INTEGER NOT NULL, repo TEXT, terminal TEXT, command TEXT, started_at TEXT NOT NULL, ended_at TEXT,"
      " duration_seconds REAL, tokens_input INTEGER, tokens_output INTEGER, tokens_cache_read INTEGER,"
      " tokens_cache_creation INTEGER, tokens_total INTEGER, cost_usd REAL, models TEXT,"
      " enrichment_status TEXT NOT NULL DEFAULT 'pending', enrichment_source TEXT, enriched_at TEXT";
  // The order is part of the expectation: a database at step 2 has tier and external_id and still
  // lacks the other four.
  const char* later[] = {"tier TEXT", "external_id TEXT", "messages INTEGER", "api_equivalent_usd REAL",
                         "enrichment_external_id TEXT", "premium_requests REAL"};
  // ALTER TABLE ADD COLUMN edits the stored text by putting a comma and the new definition before
  // the closing parenthesis. The expected text is therefore the first table's single line with the
  // six definitions appended, not the layout of a fresh database.
  std::string upgraded = first;
  for (const char* c : later) upgraded += std::string(", ") + c;
  upgraded += ")";
  // Runs from 0 to 6 inclusive, seven databases in all. Step 0 has none of the later columns and
  // step 6 has all of them, so there the Store must add nothing.
  for (std::size_t step = 0; step <= std::size(later); ++step) {
    const std::string db = tmp.str("old" + std::to_string(step) + ".db");
    std::string sql = first + ");";
    for (std::size_t i = 0; i < step; ++i) sql += std::string("ALTER TABLE sessions ADD COLUMN ") + later[i] + ";";
    exec(db, sql);
    { Store store(db); }
    // Only the text of the sessions table differs from a fresh database. The match is on the
    // object's name, so the two indexes on that table keep their fresh text.
    Columns expected = fresh;
    for (auto& row : expected)
      if (row[1] == "sessions") row[3] = upgraded;
    EXPECT_EQ(query(db, all_objects), expected) << "upgraded from step " << step;
  }
}

TEST(StoreFiles, ANonDatabaseFileIsRefusedAndLeftAsItWas) {
  TempDir tmp;
  const auto file = tmp.path() / "notes.db";
  // 8192 bytes of x carry no SQLite header, so SQLite recognises the file as foreign when it first
  // reads it.
  const std::string text(8192, 'x');
  ASSERT_TRUE(util::write_file(file, text));
  try {
    Store store(util::path_to_utf8(file));
    FAIL() << "opened a file that is not a database";
  } catch (const StoreError& e) {
    // SQLite's own wording has to reach the message, so that whoever reads it learns why the file
    // was refused.
    EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
  }
  EXPECT_EQ(util::read_file(file), text);
  // The listing also shows that the failed open left no journal or WAL file beside the refused
  // one.
  EXPECT_EQ(util::list_dir(tmp.path()), (std::vector<std::string>{"notes.db"}));
}

TEST(StoreFiles, PathsThatCannotBeOpenedFailConstruction) {
  TempDir tmp;
  ASSERT_TRUE(util::write_file(tmp.path() / "plain", "x"));
  // Its parent is a file, so the folder cannot be made.
  EXPECT_THROW(Store(tmp.str("plain") + "/sub/tavrolin.db"), StoreError);
  // The path is a folder.
  EXPECT_THROW(Store{tmp.str()}, StoreError);
  // The file that stood in the way of the folder was neither replaced nor emptied.
  EXPECT_EQ(util::read_file(tmp.path() / "plain"), "x");
}

TEST(StoreFiles, SeveralThreadsOpeningANewFileAtOnceAllSucceed) {
  // At start the agent's threads open their stores together on a file that may not exist yet.
  TempDir tmp;
  const std::string db = tmp.str("fresh/tavrolin.db");
  // Counted atomically because several threads may fail at the same time; the message string is
  // not atomic and is guarded by the mutex.
  std::atomic<int> failures{0};
  std::mutex mu;
  std::string messages;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      // The exception has to be caught inside the thread: one that leaves a thread function ends
      // the whole process instead of failing the test.
      try {
        Store store(db);
        // A query as well as an open, so each thread also shows that the sessions table is there
        // once its constructor returns.
        store.get_open_sessions();
      } catch (const StoreError& e) {
        ++failures;
        std::lock_guard<std::mutex> g(mu);
        messages += std::string(e.what()) + "; ";
      }
    });
  }
  for (auto& t : threads) t.join();
  // The threads are joined by now, so the messages can be read without the lock.
  EXPECT_EQ(failures.load(), 0) << messages;
  // The count of a fresh table. Threads racing through the schema set-up have neither left a
  // column out nor added one twice.
  EXPECT_EQ(query(db, "SELECT count(*) FROM pragma_table_info('sessions')"), (Columns{{"26"}}));
}

// GoogleTest builds a new object for each test, so each starts with an empty database. The members
// depend on their order: the folder, then the path in it, then the Store on that path. They are
// destroyed in reverse, so the Store goes before the folder object.
class StoreTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string db_ = tmp_.str("tavrolin.db");
  Store store_{db_};
};

TEST_F(StoreTest, InsertEventStoresSortedMetadataAndSqliteTime) {
  util::Json meta = util::Json::object();
  // The keys go in out of alphabetical order, and the command holds a character outside ASCII, so
  // the stored text shows both the sorting and the escaping.
  meta["tier"] = "pro";
  meta["command"] = "claude \xE2\x9C\x93";
  Event e = started("Claude Code", 31, "2026-08-10T10:00:00.250000+00:00", meta);
  const auto id = store_.insert_event(e);
  const auto rows = query(db_, "SELECT timestamp, source, tool, event, metadata_json, schema_version, created_at "
                               "FROM raw_events WHERE id = " + std::to_string(id));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2026-08-10T10:00:00.250000+00:00");
  EXPECT_EQ(rows[0][1], "cli");
  EXPECT_EQ(rows[0][2], "Claude Code");
  EXPECT_EQ(rows[0][3], "session_started");
  EXPECT_EQ(rows[0][4], "{\"command\": \"claude \\u2713\", \"pid\": 31, \"tier\": \"pro\"}");
  EXPECT_EQ(rows[0][5], "1");
  // SQLite's own form: a space, no offset.
  const std::string created = rows[0][6];
  // Nineteen characters is a date, one space and a time in whole seconds, the form datetime('now')
  // gives. The parser has to accept it as well as the event's own form.
  ASSERT_EQ(created.size(), 19u) << created;
  EXPECT_EQ(created[10], ' ');
  EXPECT_TRUE(util::parse_iso(created).has_value());
  // The same event logged twice becomes two rows; the log does not merge duplicates.
  EXPECT_GT(store_.insert_event(e), id);
}

TEST_F(StoreTest, OpenSessionTakesMetadataAndDefaults) {
  util::Json meta = util::Json::object();
  meta["repo"] = "/home/u/proj";
  meta["terminal"] = "Windows Terminal";
  meta["command"] = "codex --model <redacted>";
  // An explicit null must end up like a key that was never given: tier and external_id both read
  // as null below.
  meta["tier"] = nullptr;
  const auto id = store_.open_session(started("Codex CLI", 77, "2026-08-10T10:00:00+00:00", meta));
  const auto row = store_.get_session(id);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->get_text("tool"), "Codex CLI");
  EXPECT_EQ(row->get_text("source"), "cli");
  EXPECT_EQ(row->get_int("pid"), 77);
  EXPECT_EQ(row->get_text("repo"), "/home/u/proj");
  EXPECT_EQ(row->get_text("terminal"), "Windows Terminal");
  EXPECT_EQ(row->get_text("command"), "codex --model <redacted>");
  EXPECT_TRUE(row->is_null("tier"));
  EXPECT_TRUE(row->is_null("external_id"));
  EXPECT_EQ(row->get_text("started_at"), "2026-08-10T10:00:00+00:00");
  EXPECT_TRUE(row->is_null("ended_at"));
  EXPECT_EQ(row->get_text("enrichment_status"), "pending");
  // Null columns are part of the row too, so a reader can tell an empty column from one the table
  // does not have.
  EXPECT_EQ(row->columns().size(), 26u);
  EXPECT_EQ(row->columns()[0].first, "id");
  // An unknown id is an ordinary empty answer, not an error.
  EXPECT_FALSE(store_.get_session(id + 100).has_value());

  // A session cannot be found again without its pid, and the column is NOT NULL. The call throws,
  // and the count below shows that no partial row stayed behind.
  Event no_pid{.tool = "Aider", .event = EventType::SESSION_STARTED};
  EXPECT_THROW(store_.open_session(no_pid), StoreError);
  EXPECT_EQ(query(db_, "SELECT count(*) FROM sessions"), (Columns{{"1"}}));
}

TEST_F(StoreTest, FindOpenSessionPrefersTheLatestStartAndSkipsClosedRows) {
  // Four rows share pid 5. The one with the latest Aider start is closed and the latest of all
  // belongs to another tool, so the 10:00 row is the right answer, neither the first nor the last
  // written.
  store_.open_session(started("Aider", 5, "2026-08-10T09:00:00+00:00"));
  const auto later = store_.open_session(started("Aider", 5, "2026-08-10T10:00:00+00:00"));
  const auto closed = store_.open_session(started("Aider", 5, "2026-08-10T11:00:00+00:00"));
  store_.close_session(closed, "2026-08-10T11:30:00+00:00");
  store_.open_session(started("Goose", 5, "2026-08-10T12:00:00+00:00"));
  const auto found = store_.find_open_session("Aider", 5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->get_int("id"), later);
  EXPECT_FALSE(store_.find_open_session("Aider", 6).has_value());
  // The tool name is compared with its case, so "aider" finds nothing.
  EXPECT_FALSE(store_.find_open_session("aider", 5).has_value());
}

// A row whose start does not parse cannot be closed with a duration, so an
// end must find a row whose start parses first, even where the bad text sorts
// higher ("n" and "2027-13" sort above "2026-08"); only when no other row is
// open is the bad one the open row.
TEST_F(StoreTest, FindOpenSessionPrefersARowWhoseStartParses) {
  const auto older = store_.open_session(started("Aider", 5, "2026-08-10T09:00:00+00:00"));
  const auto good = store_.open_session(started("Aider", 5, "2026-08-10T10:00:00+00:00"));
  store_.open_session(started("Aider", 5, "not a time"));
  // This one has the shape of a timestamp, but month 13 and hour 99 do not exist. Judging a start
  // by its shape or by text order would pick it over the good row.
  store_.open_session(started("Aider", 5, "2027-13-45T99:00:00+00:00"));
  store_.open_session(started("Aider", 5, ""));
  auto found = store_.find_open_session("Aider", 5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->get_int("id"), good);
  store_.close_session(good, "2026-08-10T11:00:00+00:00");
  // With the good row closed, the older row that parses still comes before the three bad ones,
  // although they were recorded later.
  EXPECT_EQ(store_.find_open_session("Aider", 5)->get_int("id"), older);

  // A different pid gives this row no rival that parses, so it is the one returned and can still
  // be closed.
  const auto only_bad = store_.open_session(started("Aider", 6, "not a time"));
  found = store_.find_open_session("Aider", 6);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->get_int("id"), only_bad);
  // Such a row is closed with a duration given, its start unread.
  store_.close_session_with_duration(only_bad, "2026-08-10T12:00:00+00:00", 0.0);
  EXPECT_FALSE(store_.find_open_session("Aider", 6).has_value());
  // The duration is the 0.0 that was passed in; nothing was computed from the unreadable start.
  EXPECT_EQ(query(db_, "SELECT ended_at, duration_seconds FROM sessions WHERE id = " + std::to_string(only_bad)),
            (Columns{{"2026-08-10T12:00:00+00:00", "0.0"}}));
}

TEST_F(StoreTest, CloseSessionStoresFractionalDuration) {
  const auto id = store_.open_session(started("Amp", 1, "2026-08-10T10:00:00+00:00"));
  store_.close_session(id, "2026-08-10T10:02:30.500000+00:00");
  auto row = store_.get_session(id);
  EXPECT_EQ(row->get_text("ended_at"), "2026-08-10T10:02:30.500000+00:00");
  // From 10:00:00 to 10:02:30.5 is 150.5 seconds, so the fraction of the end time must not be cut
  // off.
  EXPECT_DOUBLE_EQ(*row->get_real("duration_seconds"), 150.5);
  // A "Z" end and an offset start mix fine.
  store_.close_session(id, "2026-08-10T12:00:00Z");
  // Closing a closed row again replaces both its end and its duration: 10:00 to 12:00 is 7200
  // seconds.
  EXPECT_DOUBLE_EQ(*store_.get_session(id)->get_real("duration_seconds"), 7200.0);
  // A timestamp that does not parse fails and changes nothing.
  EXPECT_THROW(store_.close_session(id, "yesterday"), StoreError);
  // The end from the call before is still there, so the refused timestamp did not reach the row.
  EXPECT_EQ(store_.get_session(id)->get_text("ended_at"), "2026-08-10T12:00:00Z");
  // An unknown id changes nothing.
  store_.close_session(id + 50, "2026-08-10T12:00:00+00:00");
  // Only the row closed above has an end: an id that matches no row neither throws nor creates
  // one.
  EXPECT_EQ(query(db_, "SELECT count(*) FROM sessions WHERE ended_at IS NOT NULL"), (Columns{{"1"}}));
}

TEST_F(StoreTest, UpdateEnrichmentChecksColumnsAndStampsTheTime) {
  const auto id = store_.open_session(started("Claude Code", 2, "2026-08-10T10:00:00+00:00"));
  // An empty set of values writes nothing at all, not even the stamp that other updates add.
  store_.update_enrichment(id, {});
  EXPECT_TRUE(store_.get_session(id)->is_null("enriched_at"));

  try {
    // One good column is mixed with two bad ones. pid does exist in the table but is not among the
    // columns enrichment may change, so being a real column is not enough.
    store_.update_enrichment(id, {{"tokens_total", std::int64_t{5}}, {"pid", std::int64_t{1}}, {"ended_at; --", null_value()}});
    FAIL() << "an unknown column was accepted";
  } catch (const UnknownEnrichmentColumnError& e) {
    // The message lists the refused names in sorted order, not in the order given, and leaves the
    // accepted tokens_total out.
    EXPECT_EQ(std::string(e.what()), "unknown enrichment column(s): ended_at; --, pid");
  }
  // The good column was not written either: one refused name stops the whole update.
  EXPECT_TRUE(store_.get_session(id)->is_null("tokens_total"));

  // Read before the update, so the automatic stamp can be no earlier than this if it was taken
  // during the call.
  const auto before = util::now_micros();
  store_.update_enrichment(id, {{"tokens_total", std::int64_t{1200}},
                                {"cost_usd", 0.42},
                                {"models", std::string("claude-x,claude-y")},
                                {"enrichment_status", std::string("matched")},
                                {"enrichment_external_id", std::string("conv-1")}});
  auto row = store_.get_session(id);
  EXPECT_EQ(row->get_int("tokens_total"), 1200);
  EXPECT_EQ(row->get_real("cost_usd"), 0.42);
  EXPECT_EQ(row->get_text("models"), "claude-x,claude-y");
  EXPECT_EQ(row->get_text("enrichment_status"), "matched");
  const auto stamped = util::parse_iso(*row->get_text("enriched_at"));
  ASSERT_TRUE(stamped.has_value());
  EXPECT_GE(*stamped, before);

  // An explicit enriched_at is kept; null blanks a figure.
  store_.update_enrichment(id, {{"cost_usd", null_value()}, {"enriched_at", std::string("2026-08-10T11:00:00+00:00")}});
  row = store_.get_session(id);
  EXPECT_TRUE(row->is_null("cost_usd"));
  // Columns that an update does not name keep their value, so the total from the earlier call is
  // still there.
  EXPECT_EQ(row->get_int("tokens_total"), 1200);
  EXPECT_EQ(row->get_text("enriched_at"), "2026-08-10T11:00:00+00:00");
  // Pins the size of the list, so adding a column that enrichment may write also means changing
  // this number.
  EXPECT_EQ(ENRICHMENT_COLUMNS.size(), 16u);
}

TEST_F(StoreTest, ClaimedExternalIdsAreScopedToTheToolAndSkipTheExcludedRow) {
  const auto a = store_.open_session(started("Claude Code", 1, "2026-08-09T10:00:00+00:00"));
  const auto b = store_.open_session(started("Claude Code", 2, "2026-08-10T10:00:00+00:00"));
  const auto c = store_.open_session(started("Claude Code", 3, "2026-08-10T11:00:00+00:00"));
  const auto d = store_.open_session(started("Claude Code", 4, "2026-08-10T12:00:00+00:00"));
  const auto other = store_.open_session(started("Codex CLI", 1, "2026-08-10T10:00:00+00:00"));
  store_.open_session(started("Claude Code", 5, "2026-08-10T13:00:00+00:00"));  // never claimed: null
  // Two rows hold the same id x, so a claim does not make an id unique in the table; the queries
  // below decide who may use it.
  store_.update_enrichment(a, {{"enrichment_external_id", std::string("x")}});
  store_.update_enrichment(b, {{"enrichment_external_id", std::string("x")}});
  store_.update_enrichment(c, {{"enrichment_external_id", std::string("y")}});
  store_.update_enrichment(d, {{"enrichment_external_id", std::string("z")}});
  store_.update_enrichment(other, {{"enrichment_external_id", std::string("w")}});
  // Open rows' windows reach today, so all of these overlap: a row may not
  // take the ids of rows that started before it; the earliest takes any.
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", d), (std::set<std::string>{"x", "y"}));
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", a), std::set<std::string>{});
  // The same rule seen from the other side: the rows that started after a and hold the id it
  // wants. Only b does.
  EXPECT_EQ(store_.later_claims_of("Claude Code", a, "x"), (std::vector<std::int64_t>{b}));
  // With no row named there is no start to compare with, so z joins the set and the tool's claims
  // are all returned.
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", std::nullopt), (std::set<std::string>{"x", "y", "z"}));
  EXPECT_EQ(store_.claimed_external_ids("Codex CLI", other), std::set<std::string>{});
}

// Three rows around a local midnight, one of them open; the day filters must
// use the machine's zone, not UTC.
void add_day_rows(Store& store, const char* before_midnight, const char* after_midnight, const char* open_after) {
  // The three rows end in different states: pid 1 is closed and matched, pid 2 is closed and still
  // pending, pid 3 stays open. The enrichment and refresh queries are told apart by these states.
  const auto a = store.open_session(started("Aider", 1, before_midnight));
  const auto b = store.open_session(started("Aider", 2, after_midnight));
  store.open_session(started("Aider", 3, open_after));
  store.close_session(a, "2026-08-11T12:00:00+00:00");
  store.close_session(b, "2026-08-11T12:00:00+00:00");
  store.update_enrichment(a, {{"enrichment_status", std::string("matched")}});
}

std::vector<std::int64_t> pids(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  // The optional can be read without a check because pid is NOT NULL in the table.
  for (const auto& r : rows) out.push_back(*r.get_int("pid"));
  return out;
}

TEST(StoreDays, EastOfUtcARowAfterLocalMidnightBelongsToTheNextDay) {
  // POSIX zone strings count the other way round: UTC-2 means two hours ahead of UTC, so local
  // midnight falls at 22:00 UTC.
  TAVROLIN_IN_ZONE("UTC-2");
  TempDir tmp;
  Store store(tmp.str("t.db"));
  // 21:30 UTC = 23:30 local on 10 Aug; 22:30 UTC = 00:30 local on 11 Aug.
  add_day_rows(store, "2026-08-10T21:30:00+00:00", "2026-08-10T22:30:00+00:00", "2026-08-10T23:00:00+00:00");
  EXPECT_EQ(pids(store.get_sessions_for_date("2026-08-10")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(pids(store.get_sessions_for_date("2026-08-11")), (std::vector<std::int64_t>{2, 3}));
  // Only the closed, pending row is offered. Pid 3 started on the same local day but is still
  // open, and pid 1 is matched already.
  EXPECT_EQ(pids(store.get_sessions_needing_enrichment("2026-08-11")), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(store.get_sessions_needing_enrichment("2026-08-10").empty());
  // Refresh is for closed rows that are matched, so pid 1 appears here and not in the enrichment
  // list.
  EXPECT_EQ(pids(store.get_sessions_needing_refresh("2026-08-10")), (std::vector<std::int64_t>{1}));
  // Row 1 ran until 14:00 local on the 11th: its window holds that day too.
  EXPECT_EQ(pids(store.get_sessions_needing_refresh("2026-08-11")), (std::vector<std::int64_t>{1}));
  // The row ended on the 11th, so its window does not reach the 12th.
  EXPECT_TRUE(store.get_sessions_needing_refresh("2026-08-12").empty());
}

// Claims between closed rows: only rows whose day windows overlap exclude
// each other, and the earlier of two such rows keeps the id.
TEST_F(StoreTest, ClaimsHoldOnlyBetweenRowsWhoseDayWindowsOverlap) {
  // In UTC the local dates are the ones written below, so the overlaps can be read straight from
  // the timestamps.
  TAVROLIN_IN_ZONE("UTC");
  auto closed = [&](std::int64_t pid, const char* start, const char* end, const char* id) {
    const auto row = store_.open_session(started("Claude Code", pid, start));
    store_.close_session(row, end);
    store_.update_enrichment(row, {{"enrichment_external_id", std::string(id)}});
    return row;
  };
  // Two pairs share an id. The g rows lie on the 9th and the 10th and never meet. The m rows meet
  // on the 11th, because the night row runs past midnight.
  const auto day1 = closed(1, "2026-08-09T10:00:00+00:00", "2026-08-09T11:00:00+00:00", "g");
  const auto night = closed(2, "2026-08-10T23:30:00+00:00", "2026-08-11T00:30:00+00:00", "m");
  // Recorded after the night row but started earlier, so the checks show that the start decides
  // which row is earlier, not the id.
  const auto day2 = closed(3, "2026-08-10T10:00:00+00:00", "2026-08-10T11:00:00+00:00", "g");
  const auto morning = closed(4, "2026-08-11T09:00:00+00:00", "2026-08-11T09:30:00+00:00", "m");
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", day1), std::set<std::string>{});
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", day2), std::set<std::string>{});  // day1 is another day
  // The night row ended at 00:30 on the 11th, the day this row ran. It started earlier, so m is
  // taken.
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", morning), (std::set<std::string>{"m"}));
  EXPECT_EQ(store_.claimed_external_ids("Claude Code", night), (std::set<std::string>{"g"}));  // day2, same day
  EXPECT_EQ(store_.later_claims_of("Claude Code", night, "m"), (std::vector<std::int64_t>{morning}));
  // The morning row started last, so no later row can hold its id; the claim works in one
  // direction only.
  EXPECT_TRUE(store_.later_claims_of("Claude Code", morning, "m").empty());
  // The other g row did start later, but on a day outside this row's window, so it is not a rival
  // claim.
  EXPECT_TRUE(store_.later_claims_of("Claude Code", day1, "g").empty());
}

TEST(StoreDays, WestOfUtcARowBeforeLocalMidnightStaysOnTheEarlierDay) {
  // By the same reversed sign this zone is five hours behind UTC, so local midnight falls at 05:00
  // UTC.
  TAVROLIN_IN_ZONE("UTC+5");
  TempDir tmp;
  Store store(tmp.str("t.db"));
  // 01:00 UTC on 11 Aug = 20:00 local on 10 Aug; 05:30 UTC = 00:30 local on 11 Aug.
  add_day_rows(store, "2026-08-11T01:00:00+00:00", "2026-08-11T05:30:00+00:00", "2026-08-11T06:00:00+00:00");
  EXPECT_EQ(pids(store.get_sessions_for_date("2026-08-10")), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(pids(store.get_sessions_for_date("2026-08-11")), (std::vector<std::int64_t>{2, 3}));
  // The row ended at 12:00 UTC, 07:00 local on the 11th, but its start on the 10th keeps it in
  // that day's refresh list.
  EXPECT_EQ(pids(store.get_sessions_needing_refresh("2026-08-10")), (std::vector<std::int64_t>{1}));
}

TEST_F(StoreTest, DayQueriesOrderRowsAndOfferOnlyClosedRowsForWork) {
  TAVROLIN_IN_ZONE("UTC");
  const auto late = store_.open_session(started("Kilo", 1, "2026-08-10T15:00:00+00:00"));
  store_.open_session(started("Kilo", 2, "2026-08-10T09:00:00.5+00:00"));
  store_.open_session(started("Kilo", 3, "2026-08-10T09:00:00+00:00"));
  const auto other_day = store_.open_session(started("Kilo", 4, "2026-08-08T09:00:00+00:00"));
  // This row will be closed and marked "error". A failed enrichment is still work to do, so it
  // must be offered again.
  const auto errored = store_.open_session(started("Kilo", 5, "2026-08-10T10:00:00+00:00"));
  store_.close_session(late, "2026-08-10T16:00:00+00:00");
  store_.close_session(other_day, "2026-08-08T10:00:00+00:00");
  store_.close_session(errored, "2026-08-10T11:00:00+00:00");
  store_.update_enrichment(errored, {{"enrichment_status", std::string("error")}});
  // A whole second sorts before the same second with a fraction.
  EXPECT_EQ(pids(store_.get_sessions_for_date("2026-08-10")), (std::vector<std::int64_t>{3, 2, 5, 1}));
  // Open rows come back here in the order they were recorded, not by start: pid 3 started half a
  // second before pid 2.
  EXPECT_EQ(pids(store_.get_open_sessions()), (std::vector<std::int64_t>{2, 3}));
  auto work = pids(store_.get_sessions_needing_enrichment());
  // Sorted first because this check is about which rows are offered, not about their order.
  std::sort(work.begin(), work.end());
  EXPECT_EQ(work, (std::vector<std::int64_t>{1, 4, 5}));
  // An empty string means no day filter, the same as no argument, so the row of the 8th is
  // included.
  work = pids(store_.get_sessions_needing_enrichment(std::string()));
  EXPECT_EQ(work.size(), 3u);
  work = pids(store_.get_sessions_needing_enrichment("2026-08-10"));
  std::sort(work.begin(), work.end());
  EXPECT_EQ(work, (std::vector<std::int64_t>{1, 5}));
  // Start times written with far-off offsets still land on their day.
  store_.open_session(started("Kilo", 6, "2026-08-11T01:00:00+14:00"));  // 2026-08-10T11:00Z
  store_.open_session(started("Kilo", 7, "2026-08-09T20:00:00-12:00"));  // 2026-08-10T08:00Z
  // The days are matched by instant but the rows are ordered by the stored text. Pid 6 started at
  // 11:00 UTC, before pid 1 at 15:00, yet comes last because its text begins with 2026-08-11.
  EXPECT_EQ(pids(store_.get_sessions_for_date("2026-08-10")), (std::vector<std::int64_t>{7, 3, 2, 5, 1, 6}));
  // A day that cannot be read selects nothing and does not throw, in contrast to the empty string,
  // which selects rows of every day.
  EXPECT_TRUE(store_.get_sessions_for_date("not a date").empty());
  EXPECT_TRUE(store_.get_sessions_needing_enrichment("2026-13-01").empty());
}

TEST_F(StoreTest, OneStoreSharedByThreadsBesideASecondConnection) {
  constexpr int kThreads = 4, kRows = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads share one Store object. The thread number is captured by value, because the loop
    // variable changes while the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRows; ++i) {
        // Each thread has its own block of pids, for example 3000 to 3039 for the last one, so no
        // two sessions share a pid.
        const auto id = store_.open_session(started("Droid", t * 1000 + i, "2026-08-10T10:00:00+00:00"));
        store_.close_session(id, "2026-08-10T10:00:01+00:00");
      }
    });
  }
  // A second connection reads while the writers are still at work, so its queries have to succeed
  // beside their writes.
  Store reader(db_);
  std::size_t seen = 0;
  for (int i = 0; i < 20; ++i) seen = std::max(seen, reader.get_sessions_needing_enrichment().size());
  for (auto& th : threads) th.join();
  // Four threads with 40 rows each make 160 closed, pending rows. A lost or half-finished write
  // would lower the count or leave an open row for the next check.
  EXPECT_EQ(reader.get_sessions_needing_enrichment().size(), std::size_t{kThreads * kRows});
  EXPECT_TRUE(reader.get_open_sessions().empty());
  reader.close();
  // After close a query has to throw; an empty list would look like a database without open
  // sessions.
  EXPECT_THROW(reader.get_open_sessions(), StoreError);
  // Closing a second time is allowed and does nothing, and the destructor still runs after it.
  reader.close();
}

}  // namespace
}  // namespace tavrolin::records
