#include "tavrolin/records/model_tables.h"

#include <sqlite3.h>

#include <optional>
#include <string_view>

#include "tavrolin/records/store.h"

namespace tavrolin {

namespace {

[[noreturn]] void fail(sqlite3* db) {
  if (!db) throw StoreUnavailableError("out of memory");
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
      throw StoreUnavailableError(sqlite3_errmsg(db));
    default:
      throw StoreError(sqlite3_errmsg(db));
  }
}

// One prepared statement, finalized on every path.
class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) fail(db);
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, const std::string& s) {
    check(sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Stmt& bind(int i, std::int64_t n) {
    check(sqlite3_bind_int64(st_, i, n));
    return *this;
  }
  Stmt& bind(int i, const std::optional<double>& d) {
    check(d ? sqlite3_bind_double(st_, i, *d) : sqlite3_bind_null(st_, i));
    return *this;
  }
  bool step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_);
  }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  std::string text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
  }
  std::int64_t integer(int i) const { return sqlite3_column_int64(st_, i); }
  std::optional<double> real(int i) const {
    if (sqlite3_column_type(st_, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(st_, i);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_);
  }
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

bool table_present(sqlite3* db, const char* name) {
  Stmt st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, std::string(name));
  return st.step();
}

// Binds a part's figures from parameter `first` on, in the tables' column order.
void bind_part(Stmt& st, int first, const ModelPart& p, std::int64_t position) {
  st.bind(first, p.model)
      .bind(first + 1, position)
      .bind(first + 2, p.tokens_input)
      .bind(first + 3, p.tokens_output)
      .bind(first + 4, p.tokens_cache_read)
      .bind(first + 5, p.tokens_cache_creation)
      .bind(first + 6, p.tokens_total)
      .bind(first + 7, p.cost_usd);
}

constexpr const char* kPartColumns =
    "model, position, tokens_input, tokens_output, tokens_cache_read, tokens_cache_creation, tokens_total, cost_usd";

// The part of a row read with kPartColumns from column `first` on (position skipped).
ModelPart read_part(const Stmt& st, int first) {
  return {st.text(first),        st.integer(first + 2), st.integer(first + 3), st.integer(first + 4),
          st.integer(first + 5), st.integer(first + 6), st.real(first + 7)};
}

// One part per model name, figures of a repeated name added together.
ModelSplit merged(const ModelSplit& split) {
  ModelSplit out;
  add_split(out, split);
  return out;
}

}  // namespace

bool model_tables_present(sqlite3* db) {
  return table_present(db, "session_models") && table_present(db, "conversation_day_models");
}

void write_session_split(sqlite3* db, std::int64_t session_id, const ModelSplit& split) {
  Stmt del(db, "DELETE FROM session_models WHERE session_id = ?");
  del.bind(1, session_id);
  del.step();
  Stmt ins(db, std::string("INSERT INTO session_models (session_id, ") + kPartColumns +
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
  if (session_ids.empty() || !table_present(db, "session_models")) return out;
  Stmt st(db, std::string("SELECT session_id, ") + kPartColumns +
                  " FROM session_models WHERE session_id = ? ORDER BY position");
  for (std::int64_t id : session_ids) {
    st.reset();
    st.bind(1, id);
    while (st.step()) out[id].push_back(read_part(st, 1));
  }
  return out;
}

void write_conversation_splits(sqlite3* db, const std::string& tool, const std::string& conversation_id,
                               const std::map<std::string, ModelSplit>& splits_by_day) {
  Stmt del(db, "DELETE FROM conversation_day_models WHERE tool = ? AND conversation_id = ?");
  del.bind(1, tool).bind(2, conversation_id);
  del.step();
  Stmt ins(db, std::string("INSERT INTO conversation_day_models (tool, conversation_id, day, ") + kPartColumns +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& [day, split] : splits_by_day) {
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
  Stmt st(db, std::string("SELECT tool, conversation_id, day, ") + kPartColumns +
                  " FROM conversation_day_models WHERE day >= ? AND day < ? ORDER BY position");
  st.bind(1, since).bind(2, until);
  while (st.step()) out[{st.text(0), st.text(1), st.text(2)}].push_back(read_part(st, 3));
  return out;
}

}  // namespace tavrolin
