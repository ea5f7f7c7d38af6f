// Session rows as reporting reads them: JSON objects keyed by column name,
// converted once from the Store's rows.
#pragma once

#include <string>
#include <vector>

#include "tavrolin/records/store.h"
#include "tavrolin/util/json.h"

namespace tavrolin::reporting {

util::Json row_to_json(const Row& row);
std::vector<util::Json> rows_to_json(const std::vector<Row>& rows);

// The Store's rows of a local date (oldest first) and its open rows (newest first).
std::vector<util::Json> store_sessions_for_date(Store& store, const std::string& date);
std::vector<util::Json> store_open_sessions(Store& store);

}  // namespace tavrolin::reporting
