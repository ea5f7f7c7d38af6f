// The tables that keep figures split by model beside the rows they split:
// session_models beside sessions (written with a session's figures) and
// conversation_day_models beside the conversation ledger's days. Created with
// the Store's schema on open (older databases gain them); read as empty where
// a database opened for reading only does not have them yet.
//
// These take an open connection and hold no lock and no transaction of their
// own: the Store and the ledger supply both. SQLite failures throw StoreError
// (StoreUnavailableError where the database cannot take them now).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tavrolin/records/model_split.h"

struct sqlite3;

namespace tavrolin::records {

// The figure columns of every table of usage figures (the ledger's days and
// both tables here), in their order, as each table declares them.
inline constexpr const char* FIGURE_COLUMNS_SQL = R"sql(    tokens_input INTEGER NOT NULL DEFAULT 0,
    tokens_output INTEGER NOT NULL DEFAULT 0,
    tokens_cache_read INTEGER NOT NULL DEFAULT 0,
    tokens_cache_creation INTEGER NOT NULL DEFAULT 0,
    tokens_total INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL,
)sql";

// Both tables, created by the Store's schema on open.
inline const std::string MODEL_TABLES_SQL = std::string(R"sql(
CREATE TABLE IF NOT EXISTS session_models (
    session_id INTEGER NOT NULL,
    model TEXT NOT NULL,
    position INTEGER NOT NULL,
)sql") + FIGURE_COLUMNS_SQL + R"sql(    PRIMARY KEY (session_id, model)
);
CREATE TABLE IF NOT EXISTS conversation_day_models (
    tool TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    day TEXT NOT NULL,
    model TEXT NOT NULL,
    position INTEGER NOT NULL,
)sql" + FIGURE_COLUMNS_SQL + R"sql(    PRIMARY KEY (tool, conversation_id, day, model)
);
)sql";

// Whether both tables are there.
bool model_tables_present(sqlite3* db);

// Replaces the session's split (an empty split removes it).
void write_session_split(sqlite3* db, std::int64_t session_id, const ModelSplit& split);
// The splits of the given sessions; sessions without one are left out.
std::map<std::int64_t, ModelSplit> read_session_splits(sqlite3* db, const std::vector<std::int64_t>& session_ids);

// (tool, conversation id, day)
using ConversationDay = std::tuple<std::string, std::string, std::string>;

// Removes every split of (tool, conversation) and writes `splits`.
void write_conversation_splits(sqlite3* db, const std::string& tool, const std::string& conversation_id,
                               const std::map<std::string, ModelSplit>& splits_by_day);
// The splits of a day's conversations.
std::map<ConversationDay, ModelSplit> read_conversation_splits(sqlite3* db, const std::string& since,
                                                               const std::string& until);

}  // namespace tavrolin::records
