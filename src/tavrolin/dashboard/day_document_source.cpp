// Where run_dashboard gets its day documents from when the caller gives none:
// the reporting side's document of the database, with this server's own
// catalogue of detectors and usage-tool runner (used by the serving thread only).
#include <memory>
#include <utility>

#include "platform/child_process.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/detectors/catalogue.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/usage/usage_tools.h"

namespace tavrolin::dashboard {
namespace {

struct DatabaseSource {
  explicit DatabaseSource(Settings s)
      : settings(std::move(s)),
        fetcher(settings, platform::system_child_runner()),
        detectors(detectors::detectors_by_tool(
            detectors::build_all_detectors(detectors::DetectorContext::for_process(settings)))) {}

  Settings settings;
  usage::UsageTools fetcher;
  reporting::DetectorsByTool detectors;
};

}  // namespace

DayDocumentFn database_day_document(const Settings& settings, const std::string& db_path,
                                    usage::LogCache* log_cache) {
  Settings own = settings;
  own.DB_PATH = db_path;
  auto source = std::make_shared<DatabaseSource>(std::move(own));
  return [source, log_cache](const std::string& date) {
    // Opens one Store for this request alone and closes it on every path.
    return reporting::day_document_json(source->settings, source->fetcher, source->detectors, date, log_cache);
  };
}

}  // namespace tavrolin::dashboard
