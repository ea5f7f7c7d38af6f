// Where run_dashboard gets its range answers from when the caller gives none:
// the reporting side's documents of the database, with this server's own
// catalogues of detectors and usage-tool runners. As for the day document,
// each call takes a source no other call is using, and the days that can no
// longer change are kept once for all calls.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "tavrolin/dashboard/range_routes.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/reporting/running_sessions.h"
#include "tavrolin/reporting/sessions_csv.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::dashboard {
namespace {

struct RangeSource {
  explicit RangeSource(const Settings& s)
      : settings(s),
        fetcher(settings, platform::system_child_runner()),
        detectors(detectors::detectors_by_tool(
            detectors::build_all_detectors(usage::process_detector_context(settings)))) {}

  Settings settings;
  usage::UsageTools fetcher;
  detectors::DetectorsByTool detectors;
};

struct Shared {
  Settings settings;
  usage::LogCache* log_cache = nullptr;
  usage::UsageFetcher* fetcher = nullptr;  // the caller's shared one, else each source's own
  reporting::PastDayCache past_days;
  std::mutex mu;
  std::vector<std::unique_ptr<RangeSource>> free;

  template <typename Fn>
  std::string with_source(Fn&& fn) {
    std::unique_ptr<RangeSource> source;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!free.empty()) {
        source = std::move(free.back());
        free.pop_back();
      }
    }
    if (!source) source = std::make_unique<RangeSource>(settings);
    struct GiveBack {
      Shared& to;
      std::unique_ptr<RangeSource>& source;
      ~GiveBack() {
        std::lock_guard<std::mutex> lock(to.mu);
        try {
          to.free.push_back(std::move(source));
        } catch (...) {
          // Out of memory: this source is dropped; the next call makes another.
        }
      }
    } give_back{*this, source};
    return fn(*source);
  }
};

}  // namespace

RangeRoutes database_range_routes(const Settings& settings, const std::string& db_path, usage::LogCache* log_cache,
                                  usage::UsageFetcher* fetcher) {
  auto shared = std::make_shared<Shared>();
  shared->settings = settings;
  shared->settings.db_path = db_path;
  shared->log_cache = log_cache;
  shared->fetcher = fetcher;
  RangeRoutes routes;
  routes.range_document = [shared](const reporting::DayRange& range) {
    return shared->with_source([&](RangeSource& s) {
      return reporting::range_document_json(s.settings, shared->fetcher ? *shared->fetcher : s.fetcher, s.detectors, range, shared->log_cache,
                                            &shared->past_days);
    });
  };
  routes.sessions_csv = [shared](const reporting::DayRange& range) {
    return shared->with_source([&](RangeSource& s) {
      return reporting::sessions_csv_text(s.settings, shared->fetcher ? *shared->fetcher : s.fetcher, s.detectors, range, shared->log_cache,
                                          &shared->past_days);
    });
  };
  routes.running = [shared](const std::string& today) {
    return reporting::running_sessions_json(shared->settings.db_path, today);
  };
  return routes;
}

}  // namespace tavrolin::dashboard
