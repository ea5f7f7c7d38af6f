// A look at a stretch of session rows that tells whether any of them changed
// since an earlier look, without reading them as rows: one query of the
// columns a write to a row touches, folded into a digest.
//
// Closing sets ended_at, enrichment stamps enriched_at with every write, and
// rows are never deleted: a summary of the rows' ids, those columns and the
// figures beside them (store_summary.cpp) is equal to an earlier one only when
// the stretch's rows hold what they held. Takes an open connection and holds
// no lock of its own: the Store supplies it. SQLite failures throw StoreError.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace tavrolin::records {

struct StretchSummary {
  std::int64_t rows = 0;
  std::int64_t max_id = 0;
  std::string digest;  // 32 bytes of BLAKE2b over every row's columns looked at, in id order

  bool operator==(const StretchSummary&) const = default;
  // As text, for a fingerprint made of several parts.
  std::string text() const;
};

// The rows whose started_at text lies in [from, to) (ISO-8601 as stored).
StretchSummary read_stretch_summary(sqlite3* db, const std::string& from, const std::string& to);

}  // namespace tavrolin::records
