#include "tavrolin/records/store_summary.h"

#include <sqlite3.h>

#include <memory>

#include "tavrolin/records/store.h"
#include "tavrolin/util/digest.h"

namespace tavrolin::records {

namespace {

// The row's id, what closing sets, enriched_at, which enrichment stamps on
// every write (now, unless the caller gives a stamp), and the figures beside
// it, so that a write keeping its old stamp is seen when its figures move.
// The other columns enrichment may write are left out (each is one more to
// decode in every row): they move only in a write that stamps enriched_at
// anew or closes the row (the one caller that gives its own stamp).
constexpr const char* kSummarySql =
    "SELECT id, ended_at, duration_seconds, enriched_at, enrichment_status, tokens_input, tokens_output, "
    "tokens_cache_read, tokens_cache_creation, tokens_total, cost_usd "
    "FROM sessions WHERE started_at >= ?1 AND started_at < ?2 ORDER BY id";

void put(std::string& out, const void* bytes, std::size_t n) { out.append(static_cast<const char*>(bytes), n); }

// A value with its type, so that no two different rows fold alike.
void put_column(std::string& out, sqlite3_stmt* st, int i) {
  const int type = sqlite3_column_type(st, i);
  out += static_cast<char>(type);
  if (type == SQLITE_INTEGER) {
    const sqlite3_int64 v = sqlite3_column_int64(st, i);
    put(out, &v, sizeof v);
  } else if (type == SQLITE_FLOAT) {
    const double v = sqlite3_column_double(st, i);
    put(out, &v, sizeof v);
  } else if (type != SQLITE_NULL) {
    const auto* p = sqlite3_column_text(st, i);
    const auto n = static_cast<std::uint32_t>(sqlite3_column_bytes(st, i));
    put(out, &n, sizeof n);
    if (p) put(out, p, n);
  }
}

[[noreturn]] void fail(sqlite3* db) {
  if (!db) throw StoreUnavailableError("out of memory");
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
      throw StoreUnavailableError(sqlite3_errmsg(db));
    default:
      throw StoreError(sqlite3_errmsg(db));
  }
}

}  // namespace

std::string StretchSummary::text() const {
  std::string out = std::to_string(rows) + "," + std::to_string(max_id) + ",";
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

StretchSummary read_stretch_summary(sqlite3* db, const std::string& from, const std::string& to) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, kSummarySql, -1, &raw, nullptr) != SQLITE_OK) fail(db);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(raw, sqlite3_finalize);
  if (sqlite3_bind_text(raw, 1, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_text(raw, 2, to.data(), static_cast<int>(to.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db);
  StretchSummary s;
  std::string folded;
  const int columns = sqlite3_column_count(raw);
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(db);
    ++s.rows;
    s.max_id = sqlite3_column_int64(raw, 0);  // ascending ids: the last is the largest
    for (int i = 0; i < columns; ++i) put_column(folded, raw, i);
  }
  const auto d = util::blake2b(folded, 32);
  s.digest.assign(d.begin(), d.end());
  return s;
}

}  // namespace tavrolin::records
