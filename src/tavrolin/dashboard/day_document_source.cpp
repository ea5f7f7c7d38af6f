// Where run_dashboard gets its day documents from when the caller gives none:
// the reporting side's document of the database, built with a source of the
// pool (the caller's shared fetcher in place of its runner when it gives one).
#include <memory>

#include "tavrolin/dashboard/server.h"
#include "tavrolin/dashboard/source_pool.h"
#include "tavrolin/reporting/day_document.h"

namespace tavrolin::dashboard {

DayDocumentFn database_day_document(const Settings& settings, logs::LogCache* log_cache,
                                    usage_tools::UsageFetcher* fetcher) {
  auto pool = std::make_shared<detail::SourcePool>(settings);
  return [pool, log_cache, fetcher](const std::string& date) {
    return pool->with_source([&](detail::DocumentSource& source) {
      // Opens one Store for this request alone and closes it on every path.
      return reporting::day_document_json(source.settings, fetcher ? *fetcher : source.fetcher, source.detectors,
                                          date, log_cache);
    });
  };
}

}  // namespace tavrolin::dashboard
