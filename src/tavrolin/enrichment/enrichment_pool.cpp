#include "tavrolin/enrichment/enrichment_pool.h"

#include <chrono>
#include <utility>

#include "platform/local_time.h"
#include "platform/threads.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/time.h"

namespace tavrolin::enrichment {

EnrichmentPool::EnrichmentPool(Task task, int workers, std::string name_prefix)
    : task_(std::move(task)), name_prefix_(std::move(name_prefix)) {
  if (workers < 1) workers = 1;
  threads_.reserve(static_cast<std::size_t>(workers));
  // A worker the system cannot give is one fewer; with none at all the pool
  // cannot run, and the engine that builds it is rebuilt later.
  for (int i = 0; i < workers; ++i) {
    auto t = platform::start_named_thread(name_prefix_ + "-" + std::to_string(i + 1), [this] { worker_main(); });
    if (t) threads_.push_back(std::move(*t));
  }
  if (threads_.empty()) throw platform::NoThreadError("no thread for " + name_prefix_);
}

EnrichmentPool::~EnrichmentPool() { shutdown(); }

bool EnrichmentPool::submit(std::int64_t session_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !enriching_.insert(session_id).second) return false;
    queue_.push_back(session_id);
  }
  wake_.notify_one();
  return true;
}

void EnrichmentPool::shutdown() {
  std::lock_guard<std::mutex> serial(shutdown_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    // A task that stops its own pool cannot wait for itself; its thread ends
    // on its own once the queue is empty.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

bool EnrichmentPool::in_flight(std::int64_t session_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enriching_.count(session_id) != 0;
}

std::size_t EnrichmentPool::in_flight_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enriching_.size();
}

void EnrichmentPool::worker_main() {
  for (;;) {
    std::int64_t id = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Queued work still runs after shutdown begins: stop waits for it.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      id = queue_.front();
      queue_.pop_front();
    }
    try {
      task_(id);
    } catch (const std::exception&) {
      // The store or a usage source failed. A failed enrichment leaves its row as it was; the next sweep retries it.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    enriching_.erase(id);
  }
}

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

EnrichmentScheduler::EnrichmentScheduler(const Settings& settings, Store& store,
                                         detectors::DetectorsByTool detectors_by_tool,
                                         usage_tools::UsageFetcher& fetcher, MonotonicClock clock)
    : settings_(settings),
      store_(store),
      detectors_by_tool_(std::move(detectors_by_tool)),
      fetcher_(fetcher),
      clock_(clock ? std::move(clock) : MonotonicClock(monotonic_seconds)),
      pool_([this](std::int64_t id) {
        enrichment::enrich_session({settings_, fetcher_, claim_locks_, [this](std::int64_t released) {
                                 submit_enrichment(released);
                               }},
                              store_, detectors_by_tool_, id);
      }) {}

EnrichmentScheduler::~EnrichmentScheduler() { pool_.shutdown(); }

void EnrichmentScheduler::after_start() { retry_pending_enrichment(); }

void EnrichmentScheduler::on_loop_started() { last_enrichment_retry_ = clock_(); }

void EnrichmentScheduler::finalize_closed_session(std::int64_t session_id, const Event& closing_event) {
  if (closing_event.source == "browser") return;  // never run the usage tools for a browser tab
  submit_enrichment(session_id);
}

void EnrichmentScheduler::after_round() {
  const double now = clock_();
  if (now - last_enrichment_retry_ >= ENRICHMENT_RETRY_INTERVAL_SECONDS) {
    last_enrichment_retry_ = now;
    retry_pending_enrichment();
  }
}

void EnrichmentScheduler::after_stop() { pool_.shutdown(); }

void EnrichmentScheduler::retry_pending_enrichment() {
  for (const Row& row : store_.get_sessions_needing_enrichment()) {
    if (auto id = row.get_int("id")) submit_enrichment(*id);
  }
  // Settled rows whose days reach today again: their conversations usually
  // go on after the process exits (a row that ran past midnight included).
  for (const Row& row : store_.get_sessions_needing_refresh(platform::local_today())) {
    if (auto id = row.get_int("id")) submit_enrichment(*id);
  }
}

bool EnrichmentScheduler::submit_enrichment(std::int64_t session_id) { return pool_.submit(session_id); }

}  // namespace tavrolin::enrichment
