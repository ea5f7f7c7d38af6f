#include "tavrolin/reporting/store_rows.h"

namespace tavrolin::reporting {

util::Json row_to_json(const Row& row) {
  util::Json j = util::Json::object();
  for (const auto& [name, value] : row.columns()) j[name] = value_to_json(value);
  return j;
}

std::vector<util::Json> rows_to_json(const std::vector<Row>& rows) {
  std::vector<util::Json> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(row_to_json(r));
  return out;
}

std::vector<util::Json> store_sessions_for_date(Store& store, const std::string& date) {
  return rows_to_json(store.get_sessions_for_date(date));
}

std::vector<util::Json> store_open_sessions(Store& store) { return rows_to_json(store.get_open_sessions()); }

}  // namespace tavrolin::reporting
