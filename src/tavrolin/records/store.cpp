#include "tavrolin/records/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/records/price_table.h"
#include "tavrolin/records/model_tables.h"
#include "tavrolin/records/sqlite_statement.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {

using detail::add_column;
using detail::exec;
using detail::fail;
using detail::open_connection;
using detail::Statement;
using detail::Transaction;

namespace {

constexpr const char* kCreateRawEvents = R"sql(
CREATE TABLE IF NOT EXISTS raw_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    timestamp TEXT NOT NULL,
    source TEXT NOT NULL,
    tool TEXT NOT NULL,
    event TEXT NOT NULL,
    metadata_json TEXT NOT NULL,
    schema_version INTEGER NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
))sql";

// schema_complete looks for both indexes by name, so renaming or adding one here means changing
// the list and the count there as well.
constexpr const char* kCreateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_sessions_open ON sessions (tool, pid, ended_at);
CREATE INDEX IF NOT EXISTS idx_sessions_started_at ON sessions (started_at);
)sql";

// Official plan-limit readings (a later addition: an older database gains the
// table on open). observed_at is our own UTC ISO text, so its text order is
// time order; resets_at is Unix seconds as the tools give it.
constexpr const char* kCreateLimits = R"sql(
CREATE TABLE IF NOT EXISTS plan_limits (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tool TEXT NOT NULL,
    window TEXT NOT NULL,
    window_minutes INTEGER NOT NULL,
    used_percent REAL NOT NULL,
    resets_at INTEGER,
    observed_at TEXT NOT NULL,
    source TEXT NOT NULL DEFAULT 'official'
);
CREATE INDEX IF NOT EXISTS idx_plan_limits_window ON plan_limits (tool, window_minutes, observed_at);
)sql";

// Columns later versions added to sessions, in the order they are added to an older database.
std::vector<const SessionColumn*> added_columns() {
  std::vector<const SessionColumn*> out;
  for (const SessionColumn& c : SESSION_COLUMNS)
    if (c.added > 0) out.push_back(&c);
  std::sort(out.begin(), out.end(), [](const SessionColumn* a, const SessionColumn* b) { return a->added < b->added; });
  return out;
}

// The local-day filter. date(started_at, 'localtime') cannot use an index, so
// a range on the started_at text comes first: a local day lies within two
// days of its UTC date for any zone and any stored offset (at most 14 hours
// each), and ISO text sorts like time. The range only narrows; the day test
// decides. A text that is not a date makes both NULL and matches nothing.
constexpr const char* kDayFilter =
    "started_at >= date(?1, '-2 days') AND started_at < date(?1, '+3 days') "
    "AND date(started_at, 'localtime') = date(?1)";

std::vector<Row> all_rows(Statement& st) {
  std::vector<Row> rows;
  while (st.step()) rows.push_back(st.row());
  return rows;
}

std::vector<std::string> table_columns(sqlite3* db, const char* table) {
  Statement st(db, std::string("PRAGMA table_info(") + table + ")");
  std::vector<std::string> names;
  while (st.step()) {
    const Value name = st.column(1);
    if (const auto* s = std::get_if<std::string>(&name)) names.push_back(*s);
  }
  return names;
}

// Switching to WAL needs an exclusive lock, and SQLite answers "database is
// locked" at once instead of calling the busy handler when another connection
// is opening the same new file. Retry within the same 30 s budget.
void set_wal(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(detail::BUSY_TIMEOUT_MS);
  for (;;) {
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return;
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) fail(db);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool schema_complete(sqlite3* db) {
  const auto sessions = table_columns(db, "sessions");
  if (table_columns(db, "raw_events").empty() || sessions.empty()) return false;
  for (const SessionColumn* c : added_columns())
    if (std::find(sessions.begin(), sessions.end(), c->name) == sessions.end()) return false;
  Statement st(db,
               "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
               "('idx_sessions_open', 'idx_sessions_started_at')");
  if (!st.step() || std::get<std::int64_t>(st.column(0)) != 2) return false;
  const auto days = table_columns(db, "conversation_days");
  return !table_columns(db, "plan_limits").empty() && std::find(days.begin(), days.end(), "live") != days.end() &&
         !table_columns(db, "history_state").empty() && !table_columns(db, "learned_prices").empty() &&
         model_tables_present(db);
}

void create_schema(sqlite3* db) {
  // Opening is the only write a reader does; skip the write lock when there is nothing to do.
  if (schema_complete(db)) return;
  Transaction tx(db);
  exec(db, kCreateRawEvents);
  exec(db, sessions_table_sql().c_str());
  exec(db, kCreateIndexes);
  exec(db, kCreateLimits);
  exec(db, LEDGER_SCHEMA_SQL.c_str());
  add_column(db, LEDGER_LIVE_COLUMN_SQL);
  exec(db, PRICE_SCHEMA_SQL);
  exec(db, MODEL_TABLES_SQL.c_str());
  for (const SessionColumn* c : added_columns())
    add_column(db, "ALTER TABLE sessions ADD COLUMN " + std::string(c->name) + " " + std::string(c->declaration));
  tx.commit();
}

// Despite the name, a number or boolean in the metadata is passed on with its own type. A missing
// key, a JSON null and metadata that is not an object all give null.
Value text_or_null(const util::Json& meta, const char* key) {
  if (!meta.is_object()) return null_value();
  const auto it = meta.find(key);
  if (it == meta.end()) return null_value();
  return value_from_json(*it);
}

}  // namespace

// ---- Store -----------------------------------------------------------------

Store::Store(const std::string& db_path, StoreOpen mode) {
  const bool read_only = mode == StoreOpen::ReadOnly;
  const int flags = read_only ? SQLITE_OPEN_READONLY
                              : SQLITE_OPEN_READWRITE | (mode == StoreOpen::Create ? SQLITE_OPEN_CREATE : 0);
  db_ = open_connection(db_path, flags, [read_only](sqlite3* db) {
    sqlite3_extended_result_codes(db, 0);
    // A reader takes the file as the engine left it: setting the journal
    // mode or adding a column would be a write.
    if (!read_only) {
      set_wal(db);
      create_schema(db);
    }
  });
}

Store::~Store() { close(); }

// Waits for a running operation to release lock_. Clearing db_ makes a second call do nothing,
// which is why the destructor can follow an explicit close.
void Store::close() {
  std::lock_guard<std::mutex> guard(lock_);
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

namespace {
// Called with lock_ held, so the connection cannot be closed between this test and its use.
sqlite3* open_db(sqlite3* db) {
  if (!db) throw StoreError("Cannot operate on a closed database.");
  return db;
}
}  // namespace

std::string Store::file_path() {
  std::lock_guard<std::mutex> guard(lock_);
  const char* name = sqlite3_db_filename(open_db(db_), "main");
  return name ? std::string(name) : std::string();
}

void Store::check_writable() {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  // A write that is rolled back: SQLite refuses it at once on a file or
  // mount it may only read, and nothing reaches the file otherwise.
  Transaction tx(db);
  // No commit follows, so the destructor of tx removes the row. The empty values satisfy the NOT
  // NULL columns, leaving the file or the lock as the likely cause of a failure.
  exec(db, "INSERT INTO raw_events (timestamp, source, tool, event, metadata_json, schema_version) "
           "VALUES ('', '', '', '', '{}', 0)");
}

bool Store::file_moved() {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  int moved = 0;
  // SQLite compares the file it holds with what its path names now.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return false;
  return moved != 0;
}

void Store::set_busy_timeout(int milliseconds) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3_busy_timeout(open_db(db_), milliseconds);
}

namespace {

// The write paths below take an open connection and hold no lock and no
// transaction of their own: the public operations supply both, so that an
// event and the row change it causes are committed together.

std::int64_t insert_event_row(sqlite3* db, const Event& event, const std::string& meta) {
  Statement st(db,
               "INSERT INTO raw_events (timestamp, source, tool, event, metadata_json, schema_version) "
               "VALUES (?, ?, ?, ?, ?, ?)");
  st.bind(1, event.timestamp)
      .bind(2, event.source)
      .bind(3, event.tool)
      .bind(4, std::string(to_string(event.event)))
      .bind(5, meta)
      .bind(6, std::int64_t{event.schema_version});
  st.step();
  return sqlite3_last_insert_rowid(db);
}

std::int64_t insert_session_row(sqlite3* db, const Event& event, std::int64_t pid) {
  Statement st(db,
               "INSERT INTO sessions (tool, source, pid, external_id, repo, terminal, command, tier, started_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, event.tool)
      .bind(2, event.source)
      .bind(3, pid)
      .bind(4, text_or_null(event.metadata, "external_id"))
      .bind(5, text_or_null(event.metadata, "repo"))
      .bind(6, text_or_null(event.metadata, "terminal"))
      .bind(7, text_or_null(event.metadata, "command"))
      .bind(8, text_or_null(event.metadata, "tier"))
      .bind(9, event.timestamp);
  st.step();
  return sqlite3_last_insert_rowid(db);
}

std::optional<Row> find_open_row(sqlite3* db, const std::string& tool, std::int64_t pid) {
  Statement st(db,
               "SELECT * FROM sessions WHERE tool = ? AND pid = ? AND ended_at IS NULL "
               "ORDER BY started_at DESC");
  st.bind(1, tool).bind(2, pid);
  // A start that does not parse (an older run's row) sorts anywhere and can
  // never be closed with a duration: the newest row whose start parses wins.
  std::optional<Row> first;
  while (st.step()) {
    Row row = st.row();
    const auto started = row.get_text("started_at");
    if (started && util::parse_iso(*started)) return row;
    if (!first) first = std::move(row);
  }
  return first;
}

void set_ended(sqlite3* db, std::int64_t session_id, const std::string& ended_at, const Value& duration) {
  Statement up(db, "UPDATE sessions SET ended_at = ?, duration_seconds = ? WHERE id = ?");
  up.bind(1, ended_at).bind(2, duration).bind(3, session_id);
  up.step();
}

// The duration from the row's start to `ended_at`; null for an unknown id.
Value duration_until(sqlite3* db, std::int64_t session_id, const std::string& ended_at) {
  Statement st(db, "SELECT started_at FROM sessions WHERE id = ?");
  st.bind(1, session_id);
  if (!st.step()) return null_value();
  const Value started = st.column(0);
  const auto* started_text = std::get_if<std::string>(&started);
  const auto start = started_text ? util::parse_iso(*started_text) : std::nullopt;
  const auto end = util::parse_iso(ended_at);
  if (!start) throw StoreError("invalid isoformat string: started_at of session " + std::to_string(session_id));
  if (!end) throw StoreError("invalid isoformat string: '" + ended_at + "'");
  return util::seconds_between(*start, *end);
}

}  // namespace

// The metadata text is built before the lock is taken, to hold it for less time. A single INSERT
// is its own transaction, so none is opened; the sessions table is left alone.
std::int64_t Store::insert_event(const Event& event) {
  const std::string meta = metadata_json(event.metadata);
  std::lock_guard<std::mutex> guard(lock_);
  return insert_event_row(open_db(db_), event, meta);
}

std::int64_t Store::open_session(const Event& event) {
  // Checked before any SQL runs, with the wording SQLite itself uses for the NOT NULL constraint.
  // This method adds a session without logging an event; record_event does both.
  const auto pid = util::get_int(event.metadata, "pid");
  if (!pid) throw StoreError("NOT NULL constraint failed: sessions.pid");
  std::lock_guard<std::mutex> guard(lock_);
  return insert_session_row(open_db(db_), event, *pid);
}

// Logs the event and applies it to the sessions table in one transaction. A start without a pid,
// or an end whose time cannot be parsed against a readable start, throws and takes the logged
// event back with it. An end without a pid or without a matching open session is still logged, and
// closed_session stays unset.
RecordedEvent Store::record_event(const Event& event) {
  const std::string meta = metadata_json(event.metadata);
  const auto pid = util::get_int(event.metadata, "pid");
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  Transaction tx(db);
  RecordedEvent out;
  out.event_id = insert_event_row(db, event, meta);
  if (event.event == EventType::SESSION_STARTED) {
    if (!pid) throw StoreError("NOT NULL constraint failed: sessions.pid");
    out.opened_session = insert_session_row(db, event, *pid);
  } else if (event.event == EventType::SESSION_ENDED && pid) {
    // One end event closes one row: if several rows are open for the same tool and pid, the others
    // stay open.
    if (const auto row = find_open_row(db, event.tool, *pid)) {
      if (const auto id = row->get_int("id")) {
        const auto started = row->get_text("started_at");
        // A start that does not parse has no duration to measure (see the reconcile).
        const Value duration = started && util::parse_iso(*started) ? duration_until(db, *id, event.timestamp)
                                                                     : Value{0.0};
        set_ended(db, *id, event.timestamp, duration);
        out.closed_session = id;
      }
    }
  }
  tx.commit();
  return out;
}

std::optional<Row> Store::find_open_session(const std::string& tool, std::int64_t pid) {
  std::lock_guard<std::mutex> guard(lock_);
  return find_open_row(open_db(db_), tool, pid);
}

std::optional<double> Store::parse_timestamp(std::string_view text) {
  const auto t = util::parse_iso(text);
  if (!t) return std::nullopt;
  // The parser counts microseconds, so 1,500,000 becomes 1.5 seconds.
  return static_cast<double>(*t) / 1e6;
}

void Store::close_session(std::int64_t session_id, const std::string& ended_at) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  // Keeps the start that was read and the end that is written consistent if another process uses
  // the same database.
  Transaction tx(db);
  const Value duration = duration_until(db, session_id, ended_at);
  set_ended(db, session_id, ended_at, duration);
  tx.commit();
}

// Stores the caller's duration and parses neither time, so it can also close a row whose start is
// unreadable, where close_session would throw.
void Store::close_session_with_duration(std::int64_t session_id, const std::string& ended_at,
                                       double duration_seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  set_ended(open_db(db_), session_id, ended_at, duration_seconds);
}

void Store::update_enrichment(std::int64_t session_id, const ColumnValues& columns, const ModelSplit* model_split) {
  if (columns.empty()) return;
  std::vector<std::string> unknown;
  bool has_enriched_at = false;
  for (const auto& [name, value] : columns) {
    if (std::find(ENRICHMENT_COLUMNS.begin(), ENRICHMENT_COLUMNS.end(), name) == ENRICHMENT_COLUMNS.end()) {
      if (std::find(unknown.begin(), unknown.end(), name) == unknown.end()) unknown.push_back(name);
    }
    if (name == "enriched_at") has_enriched_at = true;
  }
  if (!unknown.empty()) {
    std::sort(unknown.begin(), unknown.end());
    throw UnknownEnrichmentColumnError("unknown enrichment column(s): " + util::join(unknown, ", "));
  }
  ColumnValues all = columns;
  if (!has_enriched_at) all.emplace_back("enriched_at", utcnow_iso());
  // Column names come only from the allowed set above, never from outside text.
  std::string sql = "UPDATE sessions SET ";
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i) sql += ", ";
    sql += all[i].first + " = ?";
  }
  sql += " WHERE id = ?";
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  std::optional<Transaction> tx;
  if (model_split) tx.emplace(db);
  Statement st(db, sql);
  int i = 1;
  for (const auto& [name, value] : all) st.bind(i++, value);
  st.bind(i, session_id);
  st.step();
  if (model_split) {
    write_session_split(db, session_id, *model_split);
    tx->commit();
  }
}

std::map<std::int64_t, ModelSplit> Store::model_splits(const std::vector<std::int64_t>& session_ids) {
  std::lock_guard<std::mutex> guard(lock_);
  return read_session_splits(open_db(db_), session_ids);
}

namespace {

// A row's day window in local dates, [since, until): the day of its start to
// the day after its end (after today while it is open). `r` names the table.
std::string window_since(const char* r) { return std::string("date(") + r + ".started_at, 'localtime')"; }
// A session from 23:50 on day 1 to 00:10 on day 2 has the window [day 1, day 3). One that starts
// and ends on day 2 has [day 2, day 3), so the two overlap, while one wholly on day 3 starts at
// the open end and does not.
std::string window_until(const char* r) {
  return std::string("date(coalesce(") + r + ".ended_at, 'now'), 'localtime', '+1 day')";
}
// Rows `o` and `s` share a day; `o` started before `s` (the id breaks a tie).
std::string windows_overlap() {
  return window_since("o") + " < " + window_until("s") + " AND " + window_since("s") + " < " + window_until("o");
}
// julianday compares moments instead of text, so 10:00+02:00 and 08:00+00:00 are equal and fall to
// the id test. An unreadable start makes the expression NULL, and NOT of it is NULL as well, so
// such a pair appears neither as earlier nor as later.
constexpr const char* kStartedBefore =
    "(julianday(o.started_at) < julianday(s.started_at) OR "
    "(julianday(o.started_at) = julianday(s.started_at) AND o.id < s.id))";

std::set<std::string> text_column_set(Statement& st) {
  std::set<std::string> ids;
  while (st.step()) {
    const Value v = st.column(0);
    if (const auto* text = std::get_if<std::string>(&v))
      ids.insert(*text);
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      ids.insert(std::to_string(*n));
  }
  return ids;
}

}  // namespace

std::set<std::string> Store::claimed_external_ids(const std::string& tool,
                                                  std::optional<std::int64_t> exclude_session_id) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  if (exclude_session_id) {
    Statement exists(db, "SELECT 1 FROM sessions WHERE id = ?");
    exists.bind(1, *exclude_session_id);
    if (exists.step()) {
      Statement st(db,
                   "SELECT DISTINCT o.enrichment_external_id FROM sessions o, sessions s "
                   "WHERE s.id = ?1 AND o.tool = ?2 AND o.id != s.id AND o.enrichment_external_id IS NOT NULL AND " +
                       windows_overlap() + " AND " + kStartedBefore);
      st.bind(1, *exclude_session_id).bind(2, tool);
      return text_column_set(st);
    }
  }
  Statement st(db,
               "SELECT DISTINCT enrichment_external_id FROM sessions "
               "WHERE tool = ? AND enrichment_external_id IS NOT NULL AND (? IS NULL OR id != ?)");
  const Value exclude = exclude_session_id ? Value{*exclude_session_id} : null_value();
  st.bind(1, tool).bind(2, exclude).bind(3, exclude);
  return text_column_set(st);
}

std::vector<std::int64_t> Store::later_claims_of(const std::string& tool, std::int64_t session_id,
                                                 const std::string& external_id) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(open_db(db_), "SELECT o.id FROM sessions o, sessions s "
                             "WHERE s.id = ?1 AND o.tool = ?2 AND o.id != s.id AND o.enrichment_external_id = ?3 AND " +
                                 windows_overlap() + " AND NOT " + kStartedBefore + " ORDER BY o.id");
  st.bind(1, session_id).bind(2, tool).bind(3, external_id);
  std::vector<std::int64_t> ids;
  while (st.step()) {
    const Value v = st.column(0);
    if (const auto* n = std::get_if<std::int64_t>(&v)) ids.push_back(*n);
  }
  return ids;
}

std::vector<Row> Store::get_sessions_for_date(const std::string& date_str) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(open_db(db_), std::string("SELECT * FROM sessions WHERE ") + kDayFilter + " ORDER BY started_at ASC");
  st.bind(1, date_str);
  return all_rows(st);
}

std::vector<Row> Store::get_sessions_started_between(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(open_db(db_), "SELECT * FROM sessions WHERE started_at >= ? AND started_at < ? ORDER BY id");
  st.bind(1, from);
  st.bind(2, to);
  return all_rows(st);
}

StretchSummary Store::stretch_summary(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(lock_);
  return read_stretch_summary(open_db(db_), from, to);
}

std::optional<Row> Store::get_session(std::int64_t session_id) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(open_db(db_), "SELECT * FROM sessions WHERE id = ?");
  st.bind(1, session_id);
  if (st.step()) return st.row();
  return std::nullopt;
}

std::vector<Row> Store::get_open_sessions() {
  std::lock_guard<std::mutex> guard(lock_);
  // The inner query scans idx_sessions_open (it holds ended_at and the row id)
  // instead of every whole row: a fraction of the work on a long history.
  Statement st(open_db(db_),
               "SELECT * FROM sessions WHERE id IN (SELECT id FROM sessions WHERE ended_at IS NULL) "
               "ORDER BY started_at DESC");
  return all_rows(st);
}

std::vector<Row> Store::get_sessions_needing_refresh(const std::string& date_str) {
  std::lock_guard<std::mutex> guard(lock_);
  // Every row whose window holds the day, not only those started on it: a
  // row that ran past midnight slices a conversation that may go on today.
  // The ended_at range only narrows (as in kDayFilter); the day tests decide.
  Statement st(open_db(db_),
               "SELECT * FROM sessions WHERE ended_at IS NOT NULL "
               "AND enrichment_status IN ('matched', 'approximate_daily') "
               "AND ended_at >= date(?1, '-2 days') "
               "AND date(started_at, 'localtime') <= date(?1) AND date(ended_at, 'localtime') >= date(?1)");
  st.bind(1, date_str);
  return all_rows(st);
}

std::vector<Row> Store::get_sessions_needing_enrichment(const std::optional<std::string>& date_str) {
  std::lock_guard<std::mutex> guard(lock_);
  if (date_str && !date_str->empty()) {
    Statement st(open_db(db_), std::string("SELECT * FROM sessions WHERE ended_at IS NOT NULL "
                                           "AND enrichment_status IN ('pending', 'error') AND ") +
                                   kDayFilter);
    st.bind(1, *date_str);
    return all_rows(st);
  }
  Statement st(open_db(db_),
               "SELECT * FROM sessions WHERE ended_at IS NOT NULL AND enrichment_status IN ('pending', 'error')");
  return all_rows(st);
}

// ---- plan limits ----------------------------------------------------------

namespace {

LimitReading limit_from_row(const Row& row) {
  LimitReading r;
  r.tool = row.get_text("tool").value_or("");
  r.window = row.get_text("window").value_or("");
  r.window_minutes = row.get_int("window_minutes").value_or(0);
  r.used_percent = row.get_real("used_percent").value_or(0);
  r.resets_at = checked_resets_at(row.get_int("resets_at"));  // a row kept before times were checked
  r.observed_at = util::parse_iso(row.get_text("observed_at").value_or("")).value_or(0);
  r.source = row.get_text("source").value_or(LIMITS_SOURCE_OFFICIAL);
  return r;
}

std::vector<LimitReading> limit_rows(Statement& st) {
  std::vector<LimitReading> out;
  while (st.step()) out.push_back(limit_from_row(st.row()));
  return out;
}

}  // namespace

bool Store::record_limit_reading(const LimitReading& reading) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3* db = open_db(db_);
  Transaction tx(db);
  {
    Statement last(db, "SELECT * FROM plan_limits WHERE tool = ? AND window_minutes = ? "
                       "ORDER BY observed_at DESC, id DESC LIMIT 1");
    last.bind(1, reading.tool).bind(2, reading.window_minutes);
    if (last.step()) {
      const LimitReading prev = limit_from_row(last.row());
      // Nothing newer, or the same figures again within a minute: the history
      // keeps one reading a minute while nothing moves, enough for the pace.
      if (reading.observed_at <= prev.observed_at) return false;
      if (same_figures(reading, prev) && reading.observed_at - prev.observed_at < LIMITS_SAME_READING_GAP) return false;
    }
  }
  Statement ins(db, "INSERT INTO plan_limits (tool, window, window_minutes, used_percent, resets_at, observed_at, "
                    "source) VALUES (?, ?, ?, ?, ?, ?, ?)");
  ins.bind(1, reading.tool)
      .bind(2, reading.window)
      .bind(3, reading.window_minutes)
      .bind(4, reading.used_percent)
      .bind(5, reading.resets_at ? Value(*reading.resets_at) : null_value())
      .bind(6, util::format_utc_iso(reading.observed_at))
      .bind(7, reading.source);
  ins.step();
  Statement prune(db, "DELETE FROM plan_limits WHERE tool = ?1 AND window_minutes = ?2 AND id NOT IN "
                      "(SELECT id FROM plan_limits WHERE tool = ?1 AND window_minutes = ?2 "
                      "ORDER BY observed_at DESC, id DESC LIMIT ?3)");
  prune.bind(1, reading.tool).bind(2, reading.window_minutes).bind(3, std::int64_t{LIMITS_HISTORY_PER_WINDOW});
  prune.step();
  tx.commit();
  return true;
}

std::vector<LimitReading> Store::latest_limit_readings() {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(open_db(db_),
               "SELECT * FROM plan_limits p WHERE id = (SELECT id FROM plan_limits q WHERE q.tool = p.tool "
               "AND q.window_minutes = p.window_minutes ORDER BY observed_at DESC, id DESC LIMIT 1) "
               "ORDER BY tool, window_minutes");
  return limit_rows(st);
}

std::vector<LimitReading> Store::limit_history(const std::string& tool, std::int64_t window_minutes,
                                               util::Micros since) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(open_db(db_), "SELECT * FROM plan_limits WHERE tool = ? AND window_minutes = ? AND observed_at >= ? "
                             "ORDER BY observed_at, id");
  st.bind(1, tool).bind(2, window_minutes).bind(3, util::format_utc_iso(since));
  return limit_rows(st);
}

}  // namespace tavrolin::records
