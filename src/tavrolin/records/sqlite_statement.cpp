/*
 * Wraps SQLite's C calls so that failures become exceptions and scopes release what they hold.
 * open_connection hands back a raw handle that its caller must close; Statement and Transaction
 * borrow that handle and have to end before it does. Most failures go through fail(), which reads
 * the connection's last error and so must run before another call on the connection replaces it.
 */
#include "tavrolin/records/sqlite_statement.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>
#include <vector>

#include "tavrolin/records/connection.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::records {

// Unlike sqlite3_close, the v2 call accepts a connection with unfinalized statements and frees it
// once the last of them is gone.
void CloseConnection::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

}  // namespace tavrolin::records

namespace tavrolin::records::detail {

void fail(sqlite3* db) {
  if (!db) throw StoreUnavailableError("out of memory");
  // The low byte is the primary code, so an extended code such as 266 (SQLITE_IOERR_READ) counts
  // as 10, SQLITE_IOERR.
  switch (sqlite3_errcode(db) & 0xFF) {
    // The file cannot take this operation now; the same one may go through later.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_PROTOCOL:
    case SQLITE_NOMEM:
      throw StoreUnavailableError(sqlite3_errmsg(db));
    default:
      throw StoreError(sqlite3_errmsg(db));
  }
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

void add_column(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return;
  // Any other refusal (a locked or broken file) is a real failure.
  const std::string msg = sqlite3_errmsg(db);
  // SQLite reports a duplicate column with its general error code, so only the start of the
  // message tells it apart.
  if (msg.rfind("duplicate column name", 0) != 0) fail(db);
}

sqlite3* open_connection(const std::string& db_path, int flags, const std::function<void(sqlite3*)>& setup) {
  // The data folder may not be there yet.
  const util::fs::path path = util::path_from_utf8(db_path);
  if ((flags & SQLITE_OPEN_CREATE) && path.has_parent_path()) {
    std::error_code ec;
    util::fs::create_directories(path.parent_path(), ec);
    if (ec) throw StoreError("unable to open database file: " + ec.message());
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed.
    // The text is copied first because closing frees it.
    const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError(msg);
  }
  try {
    // Set before `setup`, so that the statements run there wait for locks too.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    if (setup) setup(db);
  } catch (...) {
    // Whatever failed in setting the file up: the handle is closed and the failure passed on.
    sqlite3_close(db);
    throw;
  }
  return db;
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // If this throws, the destructor does not run, but SQLite has left st_ null and there is nothing
  // to finalize.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) fail(db);
}

Statement::~Statement() { sqlite3_finalize(st_); }

Statement& Statement::check(int rc) {
  if (rc != SQLITE_OK) fail(db_);
  return *this;
}

Statement& Statement::bind(int i, const Value& v) {
  if (const auto* n = std::get_if<std::int64_t>(&v)) return bind(i, *n);
  if (const auto* d = std::get_if<double>(&v)) return bind(i, *d);
  if (const auto* s = std::get_if<std::string>(&v)) return bind(i, *s);
  return check(sqlite3_bind_null(st_, i));
}

Statement& Statement::bind(int i, const std::string& s) {
  return check(sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
}

Statement& Statement::bind(int i, const std::optional<std::string>& s) {
  return s ? bind(i, *s) : check(sqlite3_bind_null(st_, i));
}

Statement& Statement::bind(int i, std::int64_t n) { return check(sqlite3_bind_int64(st_, i, n)); }

Statement& Statement::bind(int i, double d) { return check(sqlite3_bind_double(st_, i, d)); }

Statement& Statement::bind(int i, const std::optional<double>& d) {
  return d ? bind(i, *d) : check(sqlite3_bind_null(st_, i));
}

bool Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

// The reset's result is ignored because it only repeats a failure that step() already threw.
// Clearing makes a parameter that is not bound again NULL instead of its value from the run
// before.
void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

Value Statement::column(int i) const {
  switch (sqlite3_column_type(st_, i)) {
    case SQLITE_INTEGER: return std::int64_t{sqlite3_column_int64(st_, i)};
    case SQLITE_FLOAT: return sqlite3_column_double(st_, i);
    case SQLITE_NULL: return null_value();
    // Text and blobs come here; NULL was handled above, so text() has a value to dereference.
    default: return *text(i);
  }
}

std::optional<std::string> Statement::text(int i) const {
  if (sqlite3_column_type(st_, i) == SQLITE_NULL) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  // The size is asked for after the text, since that call may convert the value: an integer 42
  // becomes two bytes.
  return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
}

std::int64_t Statement::integer(int i) const { return sqlite3_column_int64(st_, i); }

std::optional<double> Statement::real(int i) const {
  if (sqlite3_column_type(st_, i) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(st_, i);
}

Row Statement::row() const {
  const int n = sqlite3_column_count(st_);
  std::vector<std::pair<std::string, Value>> cols;
  cols.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) cols.emplace_back(sqlite3_column_name(st_, i), column(i));
  return Row(std::move(cols));
}

// IMMEDIATE takes the write lock at once, so waiting for another writer happens here and what the
// transaction reads cannot change before it writes. It cannot be nested: a second BEGIN on the
// connection fails.
Transaction::Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // The result is ignored: a destructor must not throw, and SQLite may already have rolled back by
  // itself after an error.
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  exec(db_, "COMMIT");
  // Set only after COMMIT succeeds, so a COMMIT that throws still leads to the rollback.
  done_ = true;
}

}  // namespace tavrolin::records::detail
