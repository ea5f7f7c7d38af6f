#include "app/history_loop.h"

#include <chrono>
#include <map>

#include "app/ledger_cadence.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/thread_priority.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/enrichment/history_reader.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/usage_tools/log_fingerprint.h"
#include "tavrolin/usage_tools/tool_folders.h"
#include "tavrolin/usage_tools/history_tools.h"
#include "tavrolin/util/time.h"

namespace tavrolin::app {

namespace {

constexpr const char* kWholeReadZone = "whole_read_zone";
// What a record holds, beside the zone its days were cut in: a ledger written
// before records were split by model is read whole once more to gain the splits.
constexpr const char* kRecordShape = ";split-by-model";

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What the agent sees of a source's logs from a day before `since` on: a
// digest of their sizes and modification times. A source whose folders are
// unknown (the local readers, which run no tool) moves every refresh interval.
std::uint64_t logs_digest(const usage_tools::ToolRoots& roots, const std::string& slug, const std::string& since,
                          double now) {
  const auto it = roots.find(slug);
  const auto start = platform::local_day_start(since);
  if (it == roots.end() || !start) return static_cast<std::uint64_t>(now / (5 * HISTORY_REFRESH_SECONDS));
  const usage_tools::LogFingerprint fp =
      usage_tools::fingerprint_logs(it->second, *start - std::int64_t{86400} * 1'000'000, platform::is_windows());
  // An incomplete walk cannot be told: it counts as moved.
  return fp.complete ? fp.digest ^ (fp.files << 1) : static_cast<std::uint64_t>(now);
}

std::string tomorrow() { return util::add_days(platform::local_today(), 1).value_or(platform::local_today()); }

}  // namespace

void run_history(const records::Settings& settings, usage_tools::UsageFetcher& changes, logs::LogCache& cache,
                 const tray::StopSignal& stop,
                 const std::function<bool(const std::string& slug, double min_interval)>& claim_tool_run,
                 usage_tools::UsageFetcher* live) {
  platform::lower_current_thread_priority();
  records::ConversationLedger ledger(settings.db_path);
  const auto detectors =
      detection::detectors::detectors_by_tool(detection::detectors::build_all_detectors(enrichment::process_detector_context(settings)));
  records::Settings long_runs = settings;
  long_runs.enrichment_subprocess_timeout_seconds = HISTORY_RUN_TIMEOUT_SECONDS;
  // The whole history is asked in batches, so that no run holds every log at once.
  usage_tools::HistoryTools whole_tools(long_runs, platform::system_child_runner(), platform::get_env);
  // What the session report leaves out is priced by the daily report.
  const enrichment::DailyReport daily = [&long_runs](const std::string& slug) {
    // Over every folder of the slug's setting, as its session reports read them.
    const auto runs = usage_tools::ccusage_folder_runs(long_runs, slug, platform::get_env);
    return usage_tools::detail::run_usage_tool_json(long_runs, platform::system_child_runner(),
                                              {"ccusage", slug, "daily", "--json", "--offline"},
                                              HISTORY_RUN_TIMEOUT_SECONDS, runs.front());
  };
  const auto whole_sources = enrichment::history_sources(detectors, whole_tools, daily);
  const auto change_sources = enrichment::history_sources(detectors, changes, daily);
  auto stopped = [&stop] { return stop.is_set(); };
  const usage_tools::ToolRoots roots = usage_tools::ccusage_tool_roots(settings, platform::get_env);
  LedgerCadence cadence(HISTORY_TOOL_RUN_SECONDS, HISTORY_QUIET_SECONDS);
  // The live readings never run a tool, the daily report's neither.
  const auto live_sources = live ? enrichment::history_sources(detectors, *live) : std::vector<enrichment::HistorySource>{};
  std::map<std::string, std::uint64_t> looked;  // slug -> the digest of the last look

  // The first read of what changed waits one interval: its view of the logs
  // would scan the whole tree at the lowest priority while the page's first
  // question, which needs the same scan, waits for it (on a busy machine for
  // minutes); after the page's, the history's finds it done.
  bool first_look = true;
  do {
    const std::string zone = enrichment::zone_signature() + kRecordShape;
    if (ledger.state(kWholeReadZone) == zone && first_look) {
      first_look = false;
    } else if (ledger.state(kWholeReadZone) != zone) {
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
      // Only the sources whose logs moved, each at its cadence.
      const double now = steady_seconds();
      std::vector<enrichment::HistorySource> due, moved;
      std::vector<std::uint64_t> digests;
      for (std::size_t i = 0; i < change_sources.size(); ++i) {
        const enrichment::HistorySource& source = change_sources[i];
        const std::uint64_t digest = logs_digest(roots, source.slug, recent.since, now);
        const auto claim = [&](double min_interval) {
          return claim_tool_run ? claim_tool_run(source.slug, min_interval) : true;
        };
        const bool changed = !looked.count(source.slug) || looked[source.slug] != digest;
        looked[source.slug] = digest;
        if (cadence.due(source.slug, digest, now, claim)) {
          due.push_back(source);
          digests.push_back(digest);
        } else if (changed && i < live_sources.size() && live_sources[i].slug == source.slug &&
                   roots.count(source.slug)) {
          moved.push_back(live_sources[i]);
        }
      }
      if (!due.empty()) enrichment::read_history(settings, due, ledger, recent, &cache);
      for (std::size_t i = 0; i < due.size(); ++i) cadence.read(due[i].slug, digests[i], now);
      if (!moved.empty() && !stop.is_set()) {
        enrichment::HistoryReadOptions between = recent;
        between.live = true;
        enrichment::read_history(settings, moved, ledger, between, &cache);
      }
    }
  } while (!stop.wait_for(HISTORY_REFRESH_SECONDS));
}

}  // namespace tavrolin::app
