#include "tavrolin/records/price_table.h"

#include <sqlite3.h>

#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::records {

namespace {

constexpr int kBusyTimeoutMs = 30'000;

[[noreturn]] void fail(sqlite3* db) { throw StoreError(db ? sqlite3_errmsg(db) : "out of memory"); }

// One prepared statement, finalized on every path.
struct Statement {
  Statement(sqlite3* db, const char* sql) : db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail(db);
  }
  ~Statement() { sqlite3_finalize(st); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  void check(int rc) const {
    if (rc != SQLITE_OK) fail(db);
  }
  void text(int i, const std::string& s) const {
    check(sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT));
  }
  void real(int i, double d) const { check(sqlite3_bind_double(st, i, d)); }
  bool step() const {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db);
  }
  std::string column_text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
  }
  sqlite3* db;
  sqlite3_stmt* st = nullptr;
};

}  // namespace

PriceTable::PriceTable(const std::string& db_path) {
  const util::fs::path path = util::path_from_utf8(db_path);
  if (path.has_parent_path()) {
    std::error_code ec;
    util::fs::create_directories(path.parent_path(), ec);
    if (ec) throw StoreError("unable to open database file: " + ec.message());
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError(msg);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (sqlite3_exec(db, PRICE_SCHEMA_SQL, nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string msg = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw StoreError(msg);
  }
  db_ = db;
}

PriceTable::~PriceTable() {
  if (db_) sqlite3_close_v2(db_);
}

std::vector<LearnedPrice> PriceTable::all() {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_,
               "SELECT tool, model, input, output, cache_read, cache_write_5m, cache_write_1h, rows "
               "FROM learned_prices ORDER BY tool, model");
  std::vector<LearnedPrice> out;
  while (st.step()) {
    LearnedPrice p;
    p.tool = st.column_text(0);
    p.model = st.column_text(1);
    p.prices = {sqlite3_column_double(st.st, 2), sqlite3_column_double(st.st, 3), sqlite3_column_double(st.st, 4),
                sqlite3_column_double(st.st, 5), sqlite3_column_double(st.st, 6)};
    p.rows = sqlite3_column_int64(st.st, 7);
    out.push_back(std::move(p));
  }
  return out;
}

void PriceTable::save(const LearnedPrice& p) {
  std::lock_guard<std::mutex> guard(lock_);
  Statement st(db_,
               "INSERT OR REPLACE INTO learned_prices (tool, model, input, output, cache_read, cache_write_5m, "
               "cache_write_1h, rows, learned_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  st.text(1, p.tool);
  st.text(2, p.model);
  st.real(3, p.prices.input);
  st.real(4, p.prices.output);
  st.real(5, p.prices.cache_read);
  st.real(6, p.prices.cache_write_5m);
  st.real(7, p.prices.cache_write_1h);
  st.check(sqlite3_bind_int64(st.st, 8, p.rows));
  st.text(9, util::format_utc_iso(util::now_micros()));
  st.step();
}

}  // namespace tavrolin::records
