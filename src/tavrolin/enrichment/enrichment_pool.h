// The enrichment worker pool: closed session rows are enriched on a small,
// fixed set of named threads so that the engine's poll loop only queues work
// and keeps its rhythm while usage tools run for seconds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavrolin/detection/engine.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/records/config.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::enrichment {

// A fixed number of worker threads running one task per session id, with an
// in-flight guard: an id that is queued or running is not queued again, so a
// row is never enriched twice at the same time and a sweep never piles up
// duplicate work. Every method may be called from any thread.
class EnrichmentPool {
 public:
  using Task = std::function<void(std::int64_t session_id)>;

  static constexpr int kWorkers = 2;

  // Starts `workers` threads named `name_prefix` plus "-" and their number
  // (Linux shows the first 15 bytes: "tavrolin-enrich"), or as many of them
  // as the system gives; throws platform::NoThreadError when it gives none.
  explicit EnrichmentPool(Task task, int workers = kWorkers,
                          std::string name_prefix = "tavrolin-enrich");
  ~EnrichmentPool();  // shutdown()

  EnrichmentPool(const EnrichmentPool&) = delete;
  EnrichmentPool& operator=(const EnrichmentPool&) = delete;

  // Queues `session_id` unless it is already queued or running, or the pool
  // is shut down. Returns whether it was queued. Whatever the task throws is
  // discarded; the id leaves the in-flight set when its task ends either way.
  bool submit(std::int64_t session_id);

  // Refuses new work, then waits until every queued and running task has
  // finished and the threads have ended. Idempotent. Not for use from inside
  // a task (a worker cannot wait for itself).
  void shutdown();

  bool in_flight(std::int64_t session_id) const;
  std::size_t in_flight_count() const;

 private:
  void worker_main();

  Task task_;
  std::string name_prefix_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::int64_t> queue_;
  std::set<std::int64_t> enriching_;  // queued or running
  bool stopping_ = false;
  std::mutex shutdown_mutex_;  // serialises concurrent shutdown() calls
  std::vector<std::thread> threads_;
};

inline constexpr double ENRICHMENT_RETRY_INTERVAL_SECONDS = 60.0;

// Seconds on a monotonic clock.
using MonotonicClock = std::function<double()>;
double monotonic_seconds();

// The engine's enrichment scheduling, plugged into its hooks: every row a
// tick closes is queued on the pool (browser rows excepted: the engine
// writes the figures that came with their end), a retry sweep runs at start and on the first round
// ending at least 60 s after the previous one, and stop waits for every
// queued and running enrichment. The engine's store is shared with the
// workers; its own lock serialises their statements.
class EnrichmentScheduler : public EngineHooks {
 public:
  // `settings`, `store` and `fetcher` must outlive stop().
  EnrichmentScheduler(const Settings& settings, Store& store, detectors::DetectorsByTool detectors_by_tool,
                      usage_tools::UsageFetcher& fetcher, MonotonicClock clock = monotonic_seconds);
  ~EnrichmentScheduler() override;

  void after_start() override;
  void on_loop_started() override;
  void finalize_closed_session(std::int64_t session_id, const Event& closing_event) override;
  void after_round() override;
  void after_stop() override;

  // One sweep: every closed "pending"/"error" row of any day, and every
  // closed "matched"/"approximate_daily" row whose day window holds today.
  void retry_pending_enrichment();
  // Queues one row unless it is queued or being enriched; whether it was queued.
  bool submit_enrichment(std::int64_t session_id);

  const EnrichmentPool& pool() const { return pool_; }
  double last_enrichment_retry() const { return last_enrichment_retry_; }

 private:
  const Settings& settings_;
  Store& store_;
  detectors::DetectorsByTool detectors_by_tool_;
  usage_tools::UsageFetcher& fetcher_;
  MonotonicClock clock_;
  enrichment::ClaimLocks claim_locks_;
  double last_enrichment_retry_ = 0.0;  // loop thread only
  EnrichmentPool pool_;                 // last: its workers use the members above
};

}  // namespace tavrolin::enrichment
