// Where run_dashboard gets its day documents from when the caller gives none.
#include <stdexcept>

#include "tavrolin/dashboard/server.h"

namespace tavrolin::dashboard {

DayDocumentFn database_day_document(const Settings& settings, const std::string& db_path) {
  // Until the reporting side offers its document builder, requests for the
  // day document are closed without an answer (the page shows "connection lost").
  return [](const std::string&) -> std::string { throw std::runtime_error("day document not available"); };
}

}  // namespace tavrolin::dashboard
