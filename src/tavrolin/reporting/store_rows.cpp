/*
 * Passes the Store's query results through read_session_rows, so that callers get typed session
 * rows in place of the Store's own.
 */
#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

std::vector<records::SessionRow> store_sessions_for_date(records::Store& store, const std::string& date) {
  return records::read_session_rows(store.get_sessions_for_date(date));
}

std::vector<records::SessionRow> store_open_sessions(records::Store& store) { return records::read_session_rows(store.get_open_sessions()); }

}  // namespace tavrolin::reporting
