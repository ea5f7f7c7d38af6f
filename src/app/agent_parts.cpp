#include "app/agent_parts.h"

#include <mutex>
#include <optional>
#include <utility>

#include "app/account_wiring.h"
#include "app/history_loop.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/file_permissions.h"
#include "platform/local_time.h"
#include "platform/open_url.h"
#include "platform/user_message.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/enrichment/enrichment_pool.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/limits/tray_limits.h"
#include "tavrolin/records/recording_health.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/day_rows.h"
#include "tavrolin/reporting/run_fetcher.h"
#include "tavrolin/usage_tools/tool_folders.h"
#include "tavrolin/usage_tools/usage_answers.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::app {

using detection::EngineHooks;
using records::RecordingHealth;
using records::Settings;
using records::StoreError;

namespace {

// What every part of the process reads usage through: one runner of the
// usage tools behind one answer service, and one cache of the tools' logs.
struct SharedUsage {
  explicit SharedUsage(const Settings& s)
      : settings(s),
        tools(settings, platform::system_child_runner()),
        prices(usage_tools::database_persist(settings.db_path)),
        answers(tools,
                usage_tools::ccusage_tool_roots(settings, platform::get_env),
                answer_options(prices), {}, {}, [this](const std::string& slug, const records::UsageEntries& entries) {
                  // Conversations quiet for an hour are not what a live figure shows.
                  const util::Micros hour = util::Micros{3600} * 1'000'000;
                  return usage_tools::read_conversation_tokens(settings, slug, entries, util::now_micros() - hour,
                                                         &log_cache);
                }) {
    usage_tools::load_database_prices(prices, settings.db_path);
  }

  static usage_tools::AnswerOptions answer_options(usage_tools::LearnedPrices& prices) {
    usage_tools::AnswerOptions options;
    options.prices = &prices;
    return options;
  }

  Settings settings;
  usage_tools::UsageTools tools;
  logs::LogCache log_cache;
  usage_tools::LearnedPrices prices;
  usage_tools::UsageAnswers answers;
};

constexpr int ENGINE_WRITE_WAIT_MS = 1000;

// What the page says while the engine cannot write: SQLite's reason.
std::string recording_failure(const StoreError& e) { return std::string("recording failed: ") + e.what(); }

// The enrichment scheduler's hooks, and after each round the news that
// recording works (a round whose writes all went through) or waits for the
// database (a write failed; its events wait in the engine).
class RecordedRounds final : public EngineHooks {
 public:
  RecordedRounds(std::shared_ptr<EngineHooks> inner, std::shared_ptr<RecordingHealth> health)
      : inner_(std::move(inner)), health_(std::move(health)) {}

  void after_start() override { inner_->after_start(); }
  void on_loop_started() override { inner_->on_loop_started(); }
  void finalize_closed_session(std::int64_t session_id, const records::Event& closing_event) override {
    inner_->finalize_closed_session(session_id, closing_event);
  }
  void after_round() override {
    try {
      inner_->after_round();
    } catch (const records::StoreUnavailableError& e) {
      waited_ = true;  // the sweep is tried again at a later round
      health_->set_waiting(e.what());
    }
    if (!waited_) health_->set_recording();
    waited_ = false;
  }
  void on_writes_waiting(const std::string& reason, std::size_t kept) override {
    waited_ = true;
    health_->set_waiting(reason + " (" + std::to_string(kept) + (kept == 1 ? " event" : " events") + " kept)");
  }
  void after_stop() override { inner_->after_stop(); }

 private:
  std::shared_ptr<EngineHooks> inner_;
  std::shared_ptr<RecordingHealth> health_;
  bool waited_ = false;  // a write of this round failed; loop thread only
};

// One engine life: its own Store, detectors, enrichment scheduler and engine,
// built and destroyed on the engine thread. Members are destroyed in reverse
// order, the engine first. A database failure, at its start or later, is
// told to `health` before it ends the engine; the tray builds the next one,
// which retries what failed (the failed event was rolled back, so its
// process is met as new), and its first whole round clears the failure.
class AgentEngine final : public TrayEngine {
 public:
  AgentEngine(std::shared_ptr<const Settings> settings, std::shared_ptr<SharedUsage> usage,
              std::shared_ptr<RecordingHealth> health)
      : settings_(std::move(settings)),
        usage_(std::move(usage)),
        health_(std::move(health)),
        store_(settings_->db_path),
        detectors_(detection::detectors::engine_detectors(
            detection::detectors::build_all_detectors(enrichment::process_detector_context(*settings_)))),
        hooks_(std::make_shared<enrichment::EnrichmentScheduler>(*settings_, store_, detection::detectors::detectors_by_tool(detectors_),
                                                     usage_->answers.exact())),
        engine_(store_, detectors_, std::make_shared<RecordedRounds>(hooks_, health_)) {
    // A write lock another program holds must not stop the walk of the
    // process table for long: a write that waits this long is kept for the
    // next round instead.
    store_.set_busy_timeout(ENGINE_WRITE_WAIT_MS);
  }

  void run_forever() override {
    try {
      engine_.run_forever(nullptr, settings_->poll_interval_seconds);
    } catch (const StoreError& e) {
      health_->set_failed(recording_failure(e));
      throw;
    }
  }
  void stop() override { engine_.stop(); }

 private:
  std::shared_ptr<const Settings> settings_;
  std::shared_ptr<SharedUsage> usage_;  // enrichment writes what it gets: exact answers only
  std::shared_ptr<RecordingHealth> health_;
  records::Store store_;
  detection::detectors::DetectorList detectors_;
  std::shared_ptr<enrichment::EnrichmentScheduler> hooks_;
  detection::DetectionEngine engine_;
};

// What the summary reads with: a catalogue of its own (detectors keep state,
// so the engine's are not shared across threads) and the shared usage.
struct SummarySource {
  SummarySource(std::shared_ptr<const Settings> s, std::shared_ptr<SharedUsage> u)
      : settings(std::move(s)), usage(std::move(u)) {}

  std::vector<reporting::ReportRow> today_rows() {
    std::lock_guard<std::mutex> lock(mutex);
    if (detectors.empty())
      detectors = detection::detectors::detectors_by_tool(
          detection::detectors::build_all_detectors(enrichment::process_detector_context(*settings)));
    // One connection kept from refresh to refresh (opening one reads the
    // whole schema again), while the file it holds is still the one the path
    // names; any failure closes it, and the next refresh opens it afresh.
    if (store && store->file_moved()) store.reset();
    if (!store) store.emplace(settings->db_path, records::StoreOpen::Existing);
    try {
      // The rows the page lists for today, so the two count alike.
      reporting::RunFetcher fetcher(usage->answers.display());
      reporting::ReportContext ctx{*settings, fetcher, detectors, util::now_micros(), &usage->log_cache};
      return reporting::day_rows(ctx, *store, platform::local_today()).rows;
    } catch (...) {
      store.reset();
      throw;
    }
  }

  std::shared_ptr<const Settings> settings;
  std::shared_ptr<SharedUsage> usage;
  std::mutex mutex;
  detection::detectors::DetectorsByTool detectors;
  std::optional<records::Store> store;
};

}  // namespace

TrayParts default_tray_parts(std::shared_ptr<const Settings> settings) {
  TrayParts parts;
  auto usage = std::make_shared<SharedUsage>(*settings);
  auto health = std::make_shared<RecordingHealth>();
  parts.make_engine = [settings, usage, health]() -> std::unique_ptr<TrayEngine> {
    try {
      return std::make_unique<AgentEngine>(settings, usage, health);
    } catch (const StoreError& e) {
      health->set_failed(recording_failure(e));
      throw;
    }
  };
  parts.run_dashboard = [settings, usage, health](const StopSignal& stop) {
    dashboard::DashboardHooks hooks;
    hooks.stop = &stop.flag();
    hooks.log_cache = &usage->log_cache;
    hooks.fetcher = &usage->answers.display();
    hooks.recording_health = health.get();
    dashboard::run_dashboard(*settings, dashboard::Browser::Leave, hooks);
  };
  parts.run_history = [settings, usage](const StopSignal& stop) {
    app::run_history(*settings, usage->answers.exact(), usage->log_cache, stop,
                     [usage](const std::string& slug, double min_interval) { return usage->answers.claim_run(slug, min_interval); },
                     &usage->answers.live_only());
  };
  auto summary = std::make_shared<SummarySource>(settings, usage);
  parts.today_rows = [summary] { return summary->today_rows(); };
  auto limits = std::make_shared<limits::TrayLimits>(*settings);
  parts.refresh_limits = [limits](const std::optional<TodayFigures>& today) {
    std::optional<limits::TodayFigure> figure;
    if (today) figure = limits::TodayFigure{platform::local_today(), today->spend, today->sessions, today->live};
    auto update = limits->refresh(figure, util::now_micros(), [](std::int64_t s) { return platform::to_local(s); });
    return LimitsUpdate{std::move(update.lines), std::move(update.notices)};
  };
  parts.make_icon = [](platform::TrayIconSetup setup) { return platform::make_tray_icon(std::move(setup)); };
  parts.acquire_lock = [settings] { return acquire_engine_lock(*settings); };
  parts.on_recording_elsewhere = [health](bool elsewhere) { health->set_elsewhere(elsewhere); };
  parts.engine_waiting = [health] { return health->waiting(); };
  parts.open_url = [](const std::string& url) { return platform::open_url(url); };
  parts.cancel_tool_runs = [] { platform::cancel_child_runs(); };
  parts.say = [](const std::string& line) { platform::tell_standard_error(line); };
  parts.launch_path = platform::executable_path();
  parts.account = app::tray_account(std::make_shared<const account::AccountLink>(account::system_account_link(*settings)));
  return parts;
}

void prepare_data_dir(const Settings& settings) {
  const std::string dir = records::data_dir(settings);
  if (util::is_directory(util::path_from_utf8(dir))) {
    if (records::is_default_data_dir(settings)) platform::make_dir_private(dir);
  } else {
    platform::create_private_dirs(dir);
  }
  for (const std::string& file : {settings.db_path, settings.db_path + "-wal", settings.db_path + "-shm",
                                  records::credentials_path(settings)})
    platform::make_file_private(file);
}

}  // namespace tavrolin::app
