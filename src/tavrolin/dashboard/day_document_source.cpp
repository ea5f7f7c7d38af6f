// Where run_dashboard gets its day documents from when the caller gives none:
// the reporting side's document of the database, with this server's own
// catalogues of detectors and usage-tool runners (the caller's shared fetcher
// in place of the runners when it gives one). The server's workers build
// documents at the same time, so each call takes a source no other call is
// using (one is made when all are in use; there are never more than workers).
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::dashboard {
namespace {

struct DatabaseSource {
  explicit DatabaseSource(Settings s)
      : settings(std::move(s)),
        fetcher(settings, platform::system_child_runner()),
        detectors(detectors::detectors_by_tool(
            detectors::build_all_detectors(usage::process_detector_context(settings)))) {}

  Settings settings;
  usage::UsageTools fetcher;
  detectors::DetectorsByTool detectors;
};

}  // namespace

DayDocumentFn database_day_document(const Settings& settings, const std::string& db_path,
                                    usage::LogCache* log_cache, usage::UsageFetcher* fetcher) {
  Settings own = settings;
  own.db_path = db_path;
  struct Sources {
    Settings settings;
    std::mutex mu;
    std::vector<std::unique_ptr<DatabaseSource>> free;
  };
  auto sources = std::make_shared<Sources>();
  sources->settings = std::move(own);
  sources->free.push_back(std::make_unique<DatabaseSource>(sources->settings));
  return [sources, log_cache, fetcher](const std::string& date) {
    std::unique_ptr<DatabaseSource> source;
    {
      std::lock_guard<std::mutex> lock(sources->mu);
      if (!sources->free.empty()) {
        source = std::move(sources->free.back());
        sources->free.pop_back();
      }
    }
    if (!source) source = std::make_unique<DatabaseSource>(sources->settings);
    struct GiveBack {
      Sources& to;
      std::unique_ptr<DatabaseSource>& source;
      ~GiveBack() {
        std::lock_guard<std::mutex> lock(to.mu);
        try {
          to.free.push_back(std::move(source));
        } catch (...) {
          // Out of memory: this source is dropped; the next call makes another.
        }
      }
    } give_back{*sources, source};
    // Opens one Store for this request alone and closes it on every path.
    return reporting::day_document_json(source->settings, fetcher ? *fetcher : source->fetcher, source->detectors,
                                        date, log_cache);
  };
}

}  // namespace tavrolin::dashboard
