#include "tavrolin/records/store_summary.h"

#include <cstdint>
#include <string>
#include <variant>

#include "tavrolin/records/sqlite_statement.h"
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
constexpr int kSummaryColumns = 11;

void put(std::string& out, const void* bytes, std::size_t n) { out.append(static_cast<const char*>(bytes), n); }

// A value with its type, so that no two different rows fold alike.
void put_value(std::string& out, const Value& v) {
  out += static_cast<char>(v.index());
  if (const auto* n = std::get_if<std::int64_t>(&v)) {
    put(out, n, sizeof *n);
  } else if (const auto* d = std::get_if<double>(&v)) {
    put(out, d, sizeof *d);
  } else if (const auto* t = std::get_if<std::string>(&v)) {
    const auto size = static_cast<std::uint32_t>(t->size());
    put(out, &size, sizeof size);
    out += *t;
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
  detail::Statement st(db, kSummarySql);
  st.bind(1, from).bind(2, to);
  StretchSummary s;
  std::string folded;
  while (st.step()) {
    ++s.rows;
    s.max_id = st.integer(0);  // ascending ids: the last is the largest
    for (int i = 0; i < kSummaryColumns; ++i) put_value(folded, st.column(i));
  }
  const auto d = util::blake2b(folded, 32);
  s.digest.assign(d.begin(), d.end());
  return s;
}

}  // namespace tavrolin::records
