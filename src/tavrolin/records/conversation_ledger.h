// The history of usage read from the tools' own logs: one record per (tool,
// conversation, local day), kept in the agent's database so that it survives
// the tools deleting their logs.
//
// Records are only ever replaced by a newer reading of the same conversation
// that holds at least as many tokens: a log that vanished or shrank lowers and
// removes nothing. The read's progress and the time zone the days were cut in
// are kept beside the records (table history_state), so that every thread
// (the reader, the dashboard, the tray) sees them through its own connection.
//
// Threads: one ConversationLedger is one connection, guarded by its own lock.
// Failures: SQLite failures throw StoreError, StoreUnavailableError where the
// database cannot take them now (store_error.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/records/model_split.h"
#include "tavrolin/records/model_tables.h"
#include "tavrolin/records/connection.h"
#include "tavrolin/records/store.h"


namespace tavrolin::records {

// The tables, created by the Store's schema on open (older databases gain them).
inline const std::string LEDGER_SCHEMA_SQL = std::string(R"sql(
CREATE TABLE IF NOT EXISTS conversation_days (
    tool TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    day TEXT NOT NULL,
)sql") + FIGURE_COLUMNS_SQL + R"sql(    unpriced INTEGER NOT NULL DEFAULT 0,
    models TEXT,
    repo TEXT,
    surface TEXT,
    first_activity TEXT,
    last_activity TEXT,
    source TEXT,
    read_at TEXT,
    live INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (tool, conversation_id, day)
);
CREATE INDEX IF NOT EXISTS idx_conversation_days_day ON conversation_days (day);
CREATE TABLE IF NOT EXISTS history_state (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";
// The column databases made before live records gain (a duplicate column
// refusal means it is there).
inline constexpr const char* LEDGER_LIVE_COLUMN_SQL =
    "ALTER TABLE conversation_days ADD COLUMN live INTEGER NOT NULL DEFAULT 0";

// One (tool, conversation, local day). `tool` is the detector's tool name
// ("Claude Code", "Codex CLI", "Codex Desktop", "Gemini CLI"); `surface` is
// "cli" or "desktop". A null cost is no cost known; `unpriced` marks tokens
// the usage tool gave no price for (its cost was 0).
struct LedgerRecord {
  std::string tool;
  std::string conversation_id;
  std::string day;
  std::int64_t tokens_input = 0;
  std::int64_t tokens_output = 0;
  std::int64_t tokens_cache_read = 0;
  std::int64_t tokens_cache_creation = 0;
  std::int64_t tokens_total = 0;
  std::optional<double> cost_usd;
  bool unpriced = false;
  std::optional<std::string> models;
  std::optional<std::string> repo;
  std::string surface = "cli";
  std::optional<std::string> first_activity;
  std::optional<std::string> last_activity;
  std::string source;  // where the figures came from: "ccusage" or "local"
  // The agent's reader's figures at learned prices between two runs of the
  // usage tool: the next reading of the tool replaces them whatever it holds.
  bool live = false;
  ModelSplit model_split;  // the day's figures by model, where the tool prices each (table conversation_day_models)
  friend bool operator==(const LedgerRecord&, const LedgerRecord&) = default;
};

// How far the read of the whole history has come.
struct HistoryProgress {
  std::int64_t read = 0;
  std::int64_t total = 0;
  bool running = false;
  friend bool operator==(const HistoryProgress&, const HistoryProgress&) = default;
};

class ConversationLedger {
 public:
  // Opens the database at `db_path` (creating the tables when missing).
  explicit ConversationLedger(const std::string& db_path);

  // Replaces every record of (tool, conversation) by `records` (all of that
  // conversation), unless they hold fewer tokens in all than the stored ones
  // or are empty: then nothing changes. As many tokens replace (the same
  // figures cut into another zone's days, a file copied or touched). Stored
  // live records are replaced by any reading that is not live.
  // True when the records were written.
  bool replace_conversation(const std::string& tool, const std::string& conversation_id,
                            const std::vector<LedgerRecord>& records);
  // Several conversations in one transaction (a batch of a read).
  struct Batch {
    std::string tool;
    std::string conversation_id;
    std::vector<LedgerRecord> records;
  };
  std::int64_t replace_conversations(const std::vector<Batch>& batches);

  // The records of a local day, by tool then first activity.
  std::vector<LedgerRecord> records_for_day(const std::string& day);
  // The records of the days in [since, until), by day.
  std::vector<LedgerRecord> records_between(const std::string& since, const std::string& until);
  // (tool, conversation) -> the stored tokens in all, for telling what
  // changed; conversations with live records are left out (they are read
  // again until a reading of the tool replaces them).
  std::map<std::pair<std::string, std::string>, std::int64_t> conversation_totals();
  // A text that changes whenever any record changes (for caches of past days).
  std::string version();

  std::optional<std::string> state(const std::string& key);
  void set_state(const std::string& key, const std::string& value);
  HistoryProgress progress();
  void set_progress(const HistoryProgress& progress);

 private:
  bool replace_locked(const std::string& tool, const std::string& conversation_id,
                      const std::vector<LedgerRecord>& records);
  Connection db_;
  std::mutex lock_;
};

}  // namespace tavrolin::records
