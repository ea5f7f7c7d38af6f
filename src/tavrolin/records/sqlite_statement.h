// The SQLite plumbing every connection to the agent's database shares: how a
// connection is opened, one prepared statement, one write transaction, and the
// one reading of SQLite's failures as StoreError or StoreUnavailableError.
//
// Internal to records/: the Store, the conversation ledger, the price table
// and the model tables are written with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavrolin/records/store_error.h"
#include "tavrolin/records/values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrolin::records::detail {

// How long a connection waits for another connection's write lock.
inline constexpr int BUSY_TIMEOUT_MS = 30'000;

// Throws the connection's last failure with SQLite's message:
// StoreUnavailableError where the file cannot take the operation now (locked,
// full, unreadable, read-only, broken: the same operation may go through
// later), StoreError for a refusal of the operation itself. No connection at
// all is out of memory.
[[noreturn]] void fail(sqlite3* db);

// Runs statements that return no rows; a failure throws as fail() does.
void exec(sqlite3* db, const char* sql);

// Runs an ALTER TABLE ... ADD COLUMN: a column already there is no failure
// (any database made by the current schema has it).
void add_column(sqlite3* db, const std::string& sql);

// Opens `db_path` with the SQLITE_OPEN_* `flags` (serialized threading
// added), creating its folder first when the flags may create the file, with
// BUSY_TIMEOUT_MS for other writers, then runs `setup` on it. Failing to open
// throws StoreError with SQLite's message; a failure in `setup` closes the
// connection and is passed on.
sqlite3* open_connection(const std::string& db_path, int flags, const std::function<void(sqlite3*)>& setup);

// One prepared statement, finalized on every path. Parameters count from 1,
// columns from 0; a text parameter is copied.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, const Value& v);
  Statement& bind(int i, const std::string& s);
  Statement& bind(int i, const std::optional<std::string>& s);  // nullopt binds NULL
  Statement& bind(int i, std::int64_t n);
  Statement& bind(int i, double d);
  Statement& bind(int i, const std::optional<double>& d);  // nullopt binds NULL

  // True while a row is available.
  bool step();
  // Ready to run again, its parameters cleared.
  void reset();

  Value column(int i) const;
  std::optional<std::string> text(int i) const;  // nullopt for NULL
  std::int64_t integer(int i) const;             // 0 for NULL
  std::optional<double> real(int i) const;       // nullopt for NULL
  // The current row, by the names the query gives its columns.
  Row row() const;

 private:
  Statement& check(int rc);

  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back when the scope is left without commit().
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace tavrolin::records::detail
