/*
 * Stores splits by model in two tables, one keyed by session and one by conversation and day, and
 * reads them back in order. Writing deletes the owner's old parts, merges repeated models and
 * numbers the rest by position; reading sorts by that position. bind_part and read_part share one
 * column order for both tables. The writers open no transaction, so a caller that needs the delete
 * and the inserts to land together must hold one.
 */
#include "tavrolin/records/model_tables.h"

#include <sqlite3.h>

#include "tavrolin/records/sqlite_statement.h"

namespace tavrolin::records {

using detail::Statement;

namespace {

bool table_present(sqlite3* db, const char* name) {
  Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, std::string(name));
  return st.step();
}

// Binds a part's figures from parameter `first` on, in the tables' column order.
void bind_part(Statement& st, int first, const ModelPart& p, std::int64_t position) {
  // With `first` = 2, the model is parameter 2, the position 3, the five token counts 4 to 8 and
  // the cost 9. This relies on each() visiting the counts in the order of kPartColumns.
  st.bind(first, p.model).bind(first + 1, position);
  int i = first + 2;
  p.tokens.each([&](const TokenFigureNames&, std::int64_t n) { st.bind(i++, n); });
  st.bind(i, p.cost_usd);
}

constexpr const char* kPartColumns =
    "model, position, tokens_input, tokens_output, tokens_cache_read, tokens_cache_creation, tokens_total, cost_usd";

// The part of a row read with kPartColumns from column `first` on (position skipped).
ModelPart read_part(const Statement& st, int first) {
  ModelPart p;
  p.model = st.text(first).value_or("");
  int i = first + 2;
  p.tokens.each([&](const TokenFigureNames&, std::int64_t& n) { n = st.integer(i++); });
  p.cost_usd = st.real(i);
  return p;
}

// One part per model name, figures of a repeated name added together.
ModelSplit merged(const ModelSplit& split) {
  // Adding to an empty split folds repeats, as add_split looks up each name in what it has
  // gathered so far. A repeated model keeps its first place.
  ModelSplit out;
  add_split(out, split);
  return out;
}

}  // namespace

bool model_tables_present(sqlite3* db) {
  return table_present(db, "session_models") && table_present(db, "conversation_day_models");
}

// An empty split still runs the DELETE, and so clears what the session had.
void write_session_split(sqlite3* db, std::int64_t session_id, const ModelSplit& split) {
  Statement del(db, "DELETE FROM session_models WHERE session_id = ?");
  del.bind(1, session_id);
  del.step();
  Statement ins(db, std::string("INSERT INTO session_models (session_id, ") + kPartColumns +
                        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  std::int64_t position = 0;
  for (const ModelPart& p : merged(split)) {
    ins.reset();
    ins.bind(1, session_id);
    bind_part(ins, 2, p, position++);
    ins.step();
  }
}

std::map<std::int64_t, ModelSplit> read_session_splits(sqlite3* db, const std::vector<std::int64_t>& session_ids) {
  std::map<std::int64_t, ModelSplit> out;
  // Preparing a SELECT on a table that does not exist fails in SQLite, so a database without it is
  // answered with no splits.
  if (session_ids.empty() || !table_present(db, "session_models")) return out;
  Statement st(db, std::string("SELECT session_id, ") + kPartColumns +
                       " FROM session_models WHERE session_id = ? ORDER BY position");
  // The ids must be distinct: a repeated one would append its parts a second time. An id without
  // parts gets no entry in the map.
  for (std::int64_t id : session_ids) {
    st.reset();
    st.bind(1, id);
    while (st.step()) out[id].push_back(read_part(st, 1));
  }
  return out;
}

void write_conversation_splits(sqlite3* db, const std::string& tool, const std::string& conversation_id,
                               const std::map<std::string, ModelSplit>& splits_by_day) {
  // Clears every day of the conversation, including days that splits_by_day no longer names.
  Statement del(db, "DELETE FROM conversation_day_models WHERE tool = ? AND conversation_id = ?");
  del.bind(1, tool).bind(2, conversation_id);
  del.step();
  Statement ins(db, std::string("INSERT INTO conversation_day_models (tool, conversation_id, day, ") + kPartColumns +
                        ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& [day, split] : splits_by_day) {
    // Positions start again at 0 for each day, since a split is read back per day.
    std::int64_t position = 0;
    for (const ModelPart& p : merged(split)) {
      ins.reset();
      ins.bind(1, tool).bind(2, conversation_id).bind(3, day);
      bind_part(ins, 4, p, position++);
      ins.step();
    }
  }
}

std::map<ConversationDay, ModelSplit> read_conversation_splits(sqlite3* db, const std::string& since,
                                                               const std::string& until) {
  std::map<ConversationDay, ModelSplit> out;
  if (!table_present(db, "conversation_day_models")) return out;
  // Sorting by position alone mixes the conversations, but each part goes to its own key's list,
  // where the parts still arrive in ascending position.
  Statement st(db, std::string("SELECT tool, conversation_id, day, ") + kPartColumns +
                       " FROM conversation_day_models WHERE day >= ? AND day < ? ORDER BY position");
  st.bind(1, since).bind(2, until);
  while (st.step())
    out[{st.text(0).value_or(""), st.text(1).value_or(""), st.text(2).value_or("")}].push_back(read_part(st, 3));
  return out;
}

}  // namespace tavrolin::records
