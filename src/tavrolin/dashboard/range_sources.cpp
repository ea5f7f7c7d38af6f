// Where run_dashboard gets its range answers from when the caller gives none:
// the reporting side's documents of the database, with this server's own
// catalogues of detectors and usage-tool runners. As for the day document,
// each call takes a source no other call is using, and the days that can no
// longer change are kept once for all calls.
#include <memory>

#include "tavrolin/dashboard/range_routes.h"
#include "tavrolin/dashboard/source_pool.h"
#include "tavrolin/reporting/running_sessions.h"
#include "tavrolin/reporting/sessions_csv.h"

namespace tavrolin::dashboard {
namespace {

struct Shared {
  explicit Shared(Settings settings) : pool(std::move(settings)) {}
  detail::SourcePool pool;
  logs::LogCache* log_cache = nullptr;
  usage_tools::UsageFetcher* fetcher = nullptr;  // the caller's shared one, else each source's own
  reporting::PastDayCache past_days;
};

}  // namespace

RangeRoutes database_range_routes(const Settings& settings, logs::LogCache* log_cache, usage_tools::UsageFetcher* fetcher) {
  auto shared = std::make_shared<Shared>(settings);
  shared->log_cache = log_cache;
  shared->fetcher = fetcher;
  RangeRoutes routes;
  routes.range_document = [shared](const reporting::DayRange& range) {
    return shared->pool.with_source([&](detail::DocumentSource& s) {
      return reporting::range_document_json(s.settings, shared->fetcher ? *shared->fetcher : s.fetcher, s.detectors, range, shared->log_cache,
                                            &shared->past_days);
    });
  };
  routes.sessions_csv = [shared](const reporting::DayRange& range) {
    return shared->pool.with_source([&](detail::DocumentSource& s) {
      return reporting::sessions_csv_text(s.settings, shared->fetcher ? *shared->fetcher : s.fetcher, s.detectors, range, shared->log_cache,
                                          &shared->past_days);
    });
  };
  routes.daily_csv = [shared](const reporting::DayRange& range) {
    return shared->pool.with_source([&](detail::DocumentSource& s) {
      return reporting::daily_csv_text(s.settings, shared->fetcher ? *shared->fetcher : s.fetcher, s.detectors, range,
                                       shared->log_cache, &shared->past_days);
    });
  };
  routes.running = [shared](const std::string& today) {
    return reporting::running_sessions_json(shared->pool.settings().db_path, today);
  };
  return routes;
}

}  // namespace tavrolin::dashboard
