// The dashboard's answers beyond one day: the range document, the sessions
// of a range as CSV, and the open rows of today. Each builder opens whatever
// it reads for that call alone; throwing means no answer for the request.
#pragma once

#include <functional>
#include <string>

#include "tavrolin/records/config.h"
#include "tavrolin/reporting/range_document.h"

namespace tavrolin::logs {
class LogCache;
}

namespace tavrolin::dashboard {

struct RangeRoutes {
  std::function<std::string(const reporting::DayRange&)> range_document;  // GET /api/range
  std::function<std::string(const reporting::DayRange&)> sessions_csv;    // GET /api/sessions.csv
  std::function<std::string(const reporting::DayRange&)> daily_csv;       // GET /api/daily.csv
  std::function<std::string(const std::string& today)> running;          // GET /api/running
};

// The three of the database at the settings' db_path, sharing one cache of past days.
RangeRoutes database_range_routes(const Settings& settings, logs::LogCache* log_cache = nullptr,
                                  usage_tools::UsageFetcher* fetcher = nullptr);

}  // namespace tavrolin::dashboard
