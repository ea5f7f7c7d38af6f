// records/: the records every subsystem shares (settings, raw events, the
// session store, the usage entry).
//
// The program's only access to its SQLite database: the append-only raw event
// log (raw_events) and one row per tool session (sessions).
//
// Threads: one Store is one connection guarded by one non-reentrant lock; every
// operation holds it for all of its statements, so a Store may be shared by
// threads (the engine and its enrichment workers). Other threads open Stores
// of their own; WAL mode lets readers read while one writer writes, and a
// writer waits up to 30 s for another.
//
// Failures: every SQLite failure reaches the caller as StoreError carrying
// SQLite's own message. A write either completes or leaves nothing behind.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavrolin/records/events.h"
#include "tavrolin/records/limits.h"
#include "tavrolin/records/store_columns.h"
#include "tavrolin/records/store_error.h"
#include "tavrolin/records/store_summary.h"
#include "tavrolin/records/model_split.h"
#include "tavrolin/records/values.h"
#include "tavrolin/util/json.h"

struct sqlite3;

namespace tavrolin::records {

// update_enrichment was given a column outside its allowed set; nothing was written.
class UnknownEnrichmentColumnError : public StoreError {
 public:
  using StoreError::StoreError;
};

// The plan-limit history: at most this many readings per (tool, window), and
// an unchanged reading is kept again only after this long.
inline constexpr int LIMITS_HISTORY_PER_WINDOW = 2000;
inline constexpr util::Micros LIMITS_SAME_READING_GAP = 60'000'000;


// What record_event wrote: the event's id and the session row it opened or closed.
struct RecordedEvent {
  std::int64_t event_id = 0;
  std::optional<std::int64_t> opened_session;
  std::optional<std::int64_t> closed_session;
};

// How a Store opens its file: the engine creates a missing database and
// brings its tables up to date; a reader of the page or tray (Existing) only
// opens one that is there (a reader that created one would hide a deleted
// database behind an empty day); a reader beside it (the terminal report)
// opens the file that is there for reading only, and writes nothing at all.
enum class StoreOpen { Create, Existing, ReadOnly };

class Store {
 public:
  // Opens (with Create: creating the file and its missing parent folders)
  // the database at `db_path` (UTF-8), with WAL, a 30 s busy time-out, both
  // tables, both indexes and the column migrations. Throws StoreError when
  // the file cannot be opened (with Existing or ReadOnly: is missing) or is
  // not a database; nothing is created in its place then.
  // With ReadOnly: the file as it is, no journal mode set and no migration;
  // every write throws StoreError.
  explicit Store(const std::string& db_path, StoreOpen mode = StoreOpen::Create);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Closes the connection; later operations throw StoreError. Idempotent.
  void close();
  // Throws StoreError with SQLite's message when the database cannot be
  // written (a read-only file or mount); writes nothing.
  void check_writable();
  // True when the file this connection holds is no longer the one at its
  // path (deleted, or replaced by another file): what is written here then
  // reaches no one. Always false where the system cannot tell (Windows keeps
  // an open database from being deleted or replaced).
  bool file_moved();
  // How long a statement waits for another connection's write lock before
  // failing with "database is locked".
  void set_busy_timeout(int milliseconds);
  // The database file's path (UTF-8), for a second connection to the same
  // file (the conversation ledger); empty for an in-memory database.
  std::string file_path();

  std::int64_t insert_event(const Event& event);
  // Throws StoreError when the event's metadata has no integer pid.
  std::int64_t open_session(const Event& event);
  // The open row (ended_at null) for (tool, pid) with the highest started_at
  // text among those whose started_at parses; only when none parses, the one
  // with the highest text.
  std::optional<Row> find_open_session(const std::string& tool, std::int64_t pid);
  // The event and the row change it causes, in one transaction, so that a
  // kill never leaves one without the other: a start opens a row (a start
  // without an integer pid throws StoreError and writes nothing); an end
  // closes the (tool, pid) row find_open_session names, with 0 s when its
  // start does not parse. An end that finds no row stores the event alone.
  RecordedEvent record_event(const Event& event);
  // Sets ended_at and duration_seconds (ended_at minus started_at). An unknown
  // id changes nothing; a timestamp that does not parse throws StoreError.
  void close_session(std::int64_t session_id, const std::string& ended_at);
  // Sets ended_at and the given duration, reading nothing: for a row whose
  // started_at does not parse. An unknown id changes nothing.
  void close_session_with_duration(std::int64_t session_id, const std::string& ended_at, double duration_seconds);
  // Sets the given columns in the given order, plus enriched_at (now, unless
  // given) last. No pairs: nothing happens. A column outside
  // ENRICHMENT_COLUMNS throws UnknownEnrichmentColumnError before any write.
  // With `model_split`: the row's split by model is replaced by it in the
  // same transaction (an empty one removes it); without: left as it is.
  void update_enrichment(std::int64_t session_id, const ColumnValues& columns,
                         const ModelSplit* model_split = nullptr);
  // The stored splits by model of the given rows; rows without one are left out.
  std::map<std::int64_t, ModelSplit> model_splits(const std::vector<std::int64_t>& session_ids);
  // The enrichment_external_id values the row `exclude_session_id` may not
  // take: those held by the tool's other rows whose day windows overlap its
  // own (slices of different days never share a reply) and that started
  // before it (where windows overlap, the earlier row keeps the id). A day
  // window runs from the local day of started_at to the day after that of
  // ended_at (after today while a row is open). Without a row, or for an id
  // that names none: every distinct id of the tool's rows except that row's.
  std::set<std::string> claimed_external_ids(const std::string& tool,
                                             std::optional<std::int64_t> exclude_session_id);
  // The tool's other rows holding `external_id` whose day windows overlap the
  // row `session_id`'s and that did not start before it: the rows that must
  // give the id up when that row takes it. Ascending ids.
  std::vector<std::int64_t> later_claims_of(const std::string& tool, std::int64_t session_id,
                                            const std::string& external_id);
  // Rows whose local day (date(started_at,'localtime')) is `date_str`, oldest first.
  std::vector<Row> get_sessions_for_date(const std::string& date_str);
  // Rows whose started_at text lies in [from, to) (ISO-8601 as stored, so UTC
  // texts compare as instants), ascending ids: a cheap look at a stretch of
  // days without reading each row's local day.
  std::vector<Row> get_sessions_started_between(const std::string& from, const std::string& to);
  // The same rows in one look that changes whenever one of them does (store_summary.h).
  StretchSummary stretch_summary(const std::string& from, const std::string& to);
  std::optional<Row> get_session(std::int64_t session_id);
  // Every open row, newest started_at first.
  std::vector<Row> get_open_sessions();
  // Closed "matched"/"approximate_daily" rows whose day window holds that
  // local day (started on or before it, ended on or after it); no order.
  std::vector<Row> get_sessions_needing_refresh(const std::string& date_str);
  // Closed "pending"/"error" rows; of that local day when a non-empty date is given.
  std::vector<Row> get_sessions_needing_enrichment(const std::optional<std::string>& date_str = std::nullopt);

  // Plan limits (table plan_limits). Keeps `reading` unless the newest
  // reading of its (tool, window) is as new or newer, or has the same figures
  // and is less than LIMITS_SAME_READING_GAP older; then trims that window's
  // history to LIMITS_HISTORY_PER_WINDOW readings. True when it was kept.
  bool record_limit_reading(const LimitReading& reading);
  // The newest reading of every (tool, window), by tool then window length.
  std::vector<LimitReading> latest_limit_readings();
  // The (tool, window)'s readings observed at or after `since`, oldest first.
  std::vector<LimitReading> limit_history(const std::string& tool, std::int64_t window_minutes, util::Micros since);

  // ISO-8601 with or without offset (a text without one is UTC), as seconds
  // since the epoch; nothing when it does not parse.
  static std::optional<double> parse_timestamp(std::string_view text);

 private:
  sqlite3* db_ = nullptr;
  std::mutex lock_;
};

}  // namespace tavrolin::records
