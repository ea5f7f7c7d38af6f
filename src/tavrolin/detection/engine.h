// detection/: turning the process table into sessions (snapshot, redaction,
// terminals, the aggregator, the engine).
//
// The detection engine: one poll loop that snapshots the process table, asks
// every detector for events, logs each event, and opens or closes session rows.
//
// Enrichment scheduling plugs in through EngineHooks: the engine calls
// finalize_closed_session for every process row an event closed, and the
// other hooks at start, after each round of the loop and at stop. Without
// hooks a closed process row simply stays "pending". A browser row is settled
// by the engine itself when it closes: the extension's figures from the end
// event, status "browser" and source "extension". Usage updates a detector
// hands over (the browser spool's) are written onto the tab's open row after
// that detector's events of the tick are stored.
//
// Threads: start, tick and run_forever run on one loop thread. stop() may be
// called from any thread: while run_forever runs elsewhere it asks the loop to
// end, waits until the loop has stopped the detectors and the hooks, and
// returns; run_forever then returns normally.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/detection/session_aggregator.h"
#include "tavrolin/records/events.h"

namespace tavrolin::records {
class Store;
}  // namespace tavrolin::records

namespace tavrolin::detection {

inline constexpr double PID_REUSE_SLACK_SECONDS = 5.0;

// Why a tick refused to write: the file the engine's Store holds is no longer
// the one at its path. The engine then ends, and the next one opens (and so
// creates) the database at the path; it meets every running process anew,
// from its start time, so what had still to be written is written there.
// At most this many events wait for the database; later ones are dropped
// until it takes writes again (each is a few hundred bytes).
inline constexpr std::size_t MAX_WAITING_EVENTS = 10000;

inline constexpr const char* DATABASE_MOVED_TEXT = "the database file was deleted or replaced; starting a new one";

using EventCallback = std::function<void(const records::Event&)>;

// The seam for the scheduling of enrichment. Every hook runs on the engine's
// loop thread except where noted; a hook that throws ends run_forever like any
// other failure inside the loop.
class EngineHooks {
 public:
  virtual ~EngineHooks() = default;
  // At the end of start(), after the reconcile (the first retry sweep).
  virtual void after_start() {}
  // Once, right after start() inside run_forever.
  virtual void on_loop_started() {}
  // For each process row that an event closed, during the tick.
  virtual void finalize_closed_session(std::int64_t /*session_id*/, const records::Event& /*closing_event*/) {}
  // After each round's callbacks, before the pause (the periodic sweep).
  virtual void after_round() {}
  // A write of the round failed (the database is locked by another program,
  // the disk is full): its event and those after it are kept, in order, for
  // the next round. Called at every failed attempt, with SQLite's reason and
  // the number of events kept.
  virtual void on_writes_waiting(const std::string& /*reason*/, std::size_t /*kept*/) {}
  // At the end of stop(), after the detectors stopped; may block (waits for
  // running enrichments).
  virtual void after_stop() {}
};

// Takes a snapshot; the engine's default uses a long-lived platform enumerator.
using SnapshotSource = std::function<Snapshot()>;

class DetectionEngine {
 public:
  // `detectors` are visited in list order; the store is the caller's and must
  // outlive the engine's stop().
  DetectionEngine(records::Store& store, detectors::DetectorList detectors,
                  std::shared_ptr<EngineHooks> hooks = nullptr, SnapshotSource snapshot = nullptr);
  ~DetectionEngine();
  DetectionEngine(const DetectionEngine&) = delete;
  DetectionEngine& operator=(const DetectionEngine&) = delete;

  // Starts every detector, then reconciles rows an earlier run left open.
  void start();
  // Stops every detector, then the hooks. Idempotent; see the class comment
  // for calls from another thread.
  void stop();
  // One poll: the events emitted, in the order they were handled. Throws
  // StoreError(DATABASE_MOVED_TEXT), before anything is written, when the
  // Store's file was deleted or replaced. A write that fails otherwise does
  // not stop the walk of the process table: that event and the later ones
  // wait, in order and bounded, and are written first at the next tick.
  std::vector<records::Event> tick();
  // Events emitted and not yet written.
  std::size_t waiting_events() const { return waiting_.size(); }
  // start(), then tick / callback / after_round / pause until stop() is asked
  // for. A failure inside the loop runs stop() and is rethrown.
  void run_forever(EventCallback on_event = nullptr, double poll_interval = 2.0);

  // Asks a running loop to end without waiting for it. Any thread.
  void request_stop();

  // How a usage update's external id becomes the pid of its open row: the
  // browser spool's synthetic pid unless replaced. Returning nothing drops
  // the update.
  using SyntheticPid = std::function<std::optional<Pid>(const std::string& external_id)>;
  void set_synthetic_pid(SyntheticPid fn) { browser_pid_ = std::move(fn); }

  records::Store& store() { return store_; }
  const detectors::DetectorList& detectors() const { return detectors_; }
  const std::map<std::string, detectors::DetectorPtr, std::less<>>& detectors_by_tool() const {
    return detectors_by_tool_;
  }

  // The start-up reconcile against `snapshot` (start() takes a fresh one).
  void reconcile_open_sessions(const Snapshot& snapshot);

 private:
  void stop_now();
  // One update_enrichment of the object's keys and values.
  void write_columns(std::int64_t session_id, const util::Json& columns);
  // Writes the waiting events in order until one fails; true when none is left.
  bool write_waiting();

  records::Store& store_;
  detectors::DetectorList detectors_;
  std::map<std::string, detectors::DetectorPtr, std::less<>> detectors_by_tool_;
  SessionAggregator aggregator_;
  std::deque<records::Event> waiting_;  // emitted, not yet written; loop thread only
  std::shared_ptr<EngineHooks> hooks_;
  SnapshotSource snapshot_;
  SyntheticPid browser_pid_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
  bool loop_running_ = false;
  bool stopped_ = false;
  std::thread::id loop_thread_;
};

}  // namespace tavrolin::detection
