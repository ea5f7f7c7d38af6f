// Session rows as reporting reads them: typed once from the Store's rows.
#pragma once

#include <string>
#include <vector>

#include "tavrolin/records/session_row.h"
#include "tavrolin/records/store.h"

namespace tavrolin::reporting {

// The Store's rows of a local date (oldest first) and its open rows (newest first).
std::vector<records::SessionRow> store_sessions_for_date(records::Store& store, const std::string& date);
std::vector<records::SessionRow> store_open_sessions(records::Store& store);

}  // namespace tavrolin::reporting
