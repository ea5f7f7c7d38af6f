/*
 * Both readers query the Store and pass its rows through read_session_rows, keeping no state of
 * their own.
 */
#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

std::vector<SessionRow> store_sessions_for_date(Store& store, const std::string& date) {
  return read_session_rows(store.get_sessions_for_date(date));
}

std::vector<SessionRow> store_open_sessions(Store& store) { return read_session_rows(store.get_open_sessions()); }

}  // namespace tavrolin::reporting
