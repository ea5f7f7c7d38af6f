#include "app/agent_parts.h"

#include <mutex>
#include <utility>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/file_permissions.h"
#include "platform/local_time.h"
#include "platform/open_url.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/enrichment/enrichment_pool.h"
#include "tavrolin/limits/tray_limits.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/reporting.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::tray {
namespace {

// One engine life: its own Store, detectors, enrichment scheduler and engine,
// built and destroyed on the engine thread. Members are destroyed in reverse
// order, the engine first.
class AgentEngine final : public TrayEngine {
 public:
  explicit AgentEngine(std::shared_ptr<const Settings> settings)
      : settings_(std::move(settings)),
        fetcher_(*settings_, platform::system_child_runner()),
        store_(settings_->db_path),
        detectors_(detectors::engine_detectors(
            detectors::build_all_detectors(usage::process_detector_context(*settings_)))),
        hooks_(std::make_shared<EnrichmentScheduler>(*settings_, store_, detectors::detectors_by_tool(detectors_),
                                                     fetcher_)),
        engine_(store_, detectors_, hooks_) {}

  void run_forever() override { engine_.run_forever(nullptr, settings_->poll_interval_seconds); }
  void stop() override { engine_.stop(); }

 private:
  std::shared_ptr<const Settings> settings_;
  usage::UsageTools fetcher_;
  Store store_;
  detectors::DetectorList detectors_;
  std::shared_ptr<EnrichmentScheduler> hooks_;
  DetectionEngine engine_;
};

// What the summary reads with: a catalogue of its own (detectors keep state,
// so the engine's are not shared across threads) and the usage tools.
struct SummarySource {
  explicit SummarySource(std::shared_ptr<const Settings> s)
      : settings(std::move(s)), fetcher(*settings, platform::system_child_runner()) {}

  std::vector<reporting::ReportRow> today_rows() {
    std::lock_guard<std::mutex> lock(mutex);
    if (detectors.empty())
      detectors = detectors::detectors_by_tool(
          detectors::build_all_detectors(usage::process_detector_context(*settings)));
    Store store(settings->db_path);  // one per refresh, closed on every way out
    reporting::ReportContext ctx{*settings, fetcher, detectors, util::now_micros()};
    return reporting::grouped_process_rows(ctx, store, platform::local_today());
  }

  std::shared_ptr<const Settings> settings;
  usage::UsageTools fetcher;
  std::mutex mutex;
  detectors::DetectorsByTool detectors;
};

}  // namespace

TrayParts default_tray_parts(std::shared_ptr<const Settings> settings) {
  TrayParts parts;
  parts.make_engine = [settings]() -> std::unique_ptr<TrayEngine> {
    return std::make_unique<AgentEngine>(settings);
  };
  parts.run_dashboard = [settings](const StopSignal& stop) {
    dashboard::DashboardHooks hooks;
    hooks.stop = &stop.flag();
    dashboard::run_dashboard(*settings, /*open_browser=*/false, hooks);
  };
  auto summary = std::make_shared<SummarySource>(settings);
  parts.today_rows = [summary] { return summary->today_rows(); };
  auto limits = std::make_shared<limits::TrayLimits>(*settings);
  parts.refresh_limits = [limits](const std::optional<TodayFigures>& today) {
    std::optional<limits::TodayFigure> figure;
    if (today) figure = limits::TodayFigure{platform::local_today(), today->spend, today->sessions};
    auto update = limits->refresh(figure, util::now_micros(), [](std::int64_t s) { return platform::to_local(s); });
    return LimitsUpdate{std::move(update.lines), std::move(update.notices)};
  };
  parts.make_icon = [](platform::TrayIconSetup setup) { return platform::make_tray_icon(std::move(setup)); };
  parts.acquire_lock = [settings] { return acquire_engine_lock(*settings); };
  parts.open_url = [](const std::string& url) { return platform::open_url(url); };
  parts.launch_path = platform::executable_path();
  return parts;
}

void prepare_data_dir(const Settings& settings) {
  const std::string dir = data_dir(settings);
  if (util::is_directory(util::path_from_utf8(dir))) {
    if (is_default_data_dir(settings)) platform::make_dir_private(dir);
  } else {
    platform::create_private_dirs(dir);
  }
  for (const std::string& file : {settings.db_path, settings.db_path + "-wal", settings.db_path + "-shm",
                                  credentials_path(settings)})
    platform::make_file_private(file);
}

}  // namespace tavrolin::tray
