// Session rows written as JSON objects in tests, typed the way the Store's
// rows are: each value stored as SQLite would hand it back, then read once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tavrolin/records/session_row.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/json.h"

namespace tavrolin::test {

inline records::SessionRow session_row(const util::Json& columns) {
  std::vector<std::pair<std::string, records::Value>> cols;
  if (columns.is_object())
    for (auto it = columns.begin(); it != columns.end(); ++it) cols.emplace_back(it.key(), records::value_from_json(it.value()));
  return records::read_session_row(records::Row(std::move(cols)));
}

inline std::vector<records::SessionRow> session_rows(const std::vector<util::Json>& rows) {
  std::vector<records::SessionRow> out;
  for (const util::Json& r : rows) out.push_back(session_row(r));
  return out;
}

}  // namespace tavrolin::test
