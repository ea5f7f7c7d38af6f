#include "app/history_loop.h"

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/thread_priority.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/enrichment/history_reader.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/usage_tools/history_tools.h"
#include "tavrolin/util/time.h"

namespace tavrolin::app {

namespace {

constexpr const char* kWholeReadZone = "whole_read_zone";
// What a record holds, beside the zone its days were cut in: a ledger written
// before records were split by model is read whole once more to gain the splits.
constexpr const char* kRecordShape = ";split-by-model";

std::string tomorrow() { return util::add_days(platform::local_today(), 1).value_or(platform::local_today()); }

}  // namespace

void run_history(const Settings& settings, usage_tools::UsageFetcher& changes, logs::LogCache& cache,
                 const tray::StopSignal& stop) {
  platform::lower_current_thread_priority();
  ConversationLedger ledger(settings.db_path);
  const auto detectors =
      detectors::detectors_by_tool(detectors::build_all_detectors(enrichment::process_detector_context(settings)));
  Settings long_runs = settings;
  long_runs.enrichment_subprocess_timeout_seconds = HISTORY_RUN_TIMEOUT_SECONDS;
  // The whole history is asked in batches, so that no run holds every log at once.
  usage_tools::HistoryTools whole_tools(long_runs, platform::system_child_runner(), platform::get_env);
  // What the session report leaves out is priced by the daily report.
  const enrichment::DailyReport daily = [&long_runs](const std::string& slug) {
    return usage_tools::detail::run_usage_tool_json(long_runs, platform::system_child_runner(),
                                              {"ccusage", slug, "daily", "--json", "--offline"},
                                              HISTORY_RUN_TIMEOUT_SECONDS);
  };
  const auto whole_sources = enrichment::history_sources(detectors, whole_tools, daily);
  const auto change_sources = enrichment::history_sources(detectors, changes, daily);
  auto stopped = [&stop] { return stop.is_set(); };

  do {
    const std::string zone = enrichment::zone_signature() + kRecordShape;
    if (ledger.state(kWholeReadZone) != zone) {
      // The whole history: at the first start, and cut again into the days of a new zone.
      enrichment::HistoryReadOptions whole{HISTORY_FIRST_DAY, tomorrow(), true, true, 50, stopped};
      // A cache of its own: the old logs it reads once would push today's out
      // of the shared one, and the page would wait on entries it holds.
      logs::LogCache whole_cache(HISTORY_CACHE_BYTES);
      const auto result = enrichment::read_history(settings, whole_sources, ledger, whole, &whole_cache);
      if (stop.is_set()) break;
      // A source that could not be read is read whole again at the next round.
      if (result.failed_sources == 0) ledger.set_state(kWholeReadZone, zone);
    } else {
      // What changed lately: conversations of the last days whose figures moved.
      const std::string today = platform::local_today();
      enrichment::HistoryReadOptions recent{util::add_days(today, -2).value_or(today), tomorrow(), false, false, 50,
                                       stopped};
      enrichment::read_history(settings, change_sources, ledger, recent, &cache);
    }
  } while (!stop.wait_for(HISTORY_REFRESH_SECONDS));
}

}  // namespace tavrolin::app
