// The enrichment pool and the engine's scheduling of enrichment.
#include "tavrolin/enrichment/enrichment_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "enrichment/test_support.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/thread_name.h"
#include "support/fake_detector.h"
#include "support/fake_fetcher.h"
#include "support/wait.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/time.h"

namespace tavrolin::enrichment {
namespace {

using util::Json;

// A gate the test opens when it is ready to let held tasks finish.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    // Both pool workers can be waiting here at once, so waking only one would leave the other
    // asleep and shutdown() blocked on it.
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    // The flag is checked under the lock before sleeping, so a task arriving after open() passes
    // straight through. Nothing resets it: once open, the gate stays open.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

using test::wait_until;

TEST(EnrichmentPool, AnIdInFlightIsNotQueuedAgain) {
  // The task captures the gate and counter by reference, so they are declared before the pool and
  // outlive it.
  Gate gate;
  std::atomic<int> runs{0};
  EnrichmentPool pool([&](std::int64_t) {
    ++runs;
    gate.wait();
  });
  EXPECT_TRUE(pool.submit(7));
  // submit() returns before the task has to start. Waiting for the first run makes the next call
  // meet a running id, not a queued one.
  wait_until([&] { return runs == 1; });
  EXPECT_FALSE(pool.submit(7));  // running
  EXPECT_TRUE(pool.submit(8));
  EXPECT_TRUE(pool.submit(9));   // queued behind the two running
  EXPECT_FALSE(pool.submit(9));  // queued
  EXPECT_EQ(pool.in_flight_count(), 3u);
  // Must come before shutdown(), which waits for the held tasks and would otherwise never return.
  gate.open();
  pool.shutdown();
  // 7, 8 and 9 ran once each; the refused submits left no extra run behind.
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(pool.in_flight_count(), 0u);
  EXPECT_FALSE(pool.submit(10));  // shut down for good
}

TEST(EnrichmentPool, ShutdownWaitsForRunningAndQueuedWork) {
  std::atomic<int> finished{0};
  std::atomic<int> started{0};
  Gate gate;
  EnrichmentPool pool([&](std::int64_t) {
    ++started;
    gate.wait();
    ++finished;
  });
  for (int id = 1; id <= 5; ++id) pool.submit(id);
  // Both workers are now held, so three of the five ids are still queued when shutdown begins.
  wait_until([&] { return started == 2; });
  std::atomic<bool> returned{false};
  // shutdown() blocks until the gate opens, so it needs its own thread while this one opens the
  // gate.
  std::thread stopper([&] {
    pool.shutdown();
    returned = true;
  });
  // Gives a shutdown that fails to wait time to return. A slow machine can only hide such a
  // failure, not cause a false one.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);  // two tasks are still held at the gate
  gate.open();
  stopper.join();
  EXPECT_EQ(finished, 5);
}

TEST(EnrichmentPool, TwoNamedWorkersAndFailuresAreContained) {
  std::mutex m;
  std::set<std::string> names;
  std::set<std::thread::id> threads;
  test::Rendezvous both(2);
  EnrichmentPool pool([&](std::int64_t id) {
    both.arrive();  // two tasks run at once
    {
      std::lock_guard<std::mutex> lock(m);
      names.insert(platform::current_thread_name());
      threads.insert(std::this_thread::get_id());
    }
    // Ids 1, 3 and 5 throw, after their thread has been recorded. An exception leaving a thread's
    // function would end the process, so the pool has to catch it and still take the id out of
    // flight.
    if (id % 2) throw std::runtime_error("enrichment failed");
  });
  for (int id = 1; id <= 6; ++id) pool.submit(id);
  pool.shutdown();
  // Threads are counted by id because names cut to fifteen bytes, "tavrolin-enrich", are the same
  // for both workers.
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_EQ(pool.in_flight_count(), 0u);
  // rfind from position 0 matches only at the start, so this is a prefix test that holds for full
  // and shortened names alike.
  for (const auto& name : names) EXPECT_EQ(name.rfind("tavrolin-enrich", 0), 0u) << name;
}

TEST(ThreadName, LinuxKeepsFifteenBytes) {
  std::string seen;
  // A fresh thread takes the name, leaving the test runner's own thread unchanged.
  std::thread([&] {
    platform::set_current_thread_name("tavrolin-enrich-1");
    seen = platform::current_thread_name();
  }).join();
  EXPECT_EQ(seen, platform::is_windows() ? "tavrolin-enrich-1" : "tavrolin-enrich");
}

class Scheduler : public ::testing::Test {
 protected:
  test::TempDir home;
  Settings settings = test::temp_settings(home.path());
  Store store{settings.db_path};
  test::FakeFetcher fetcher;
  // The scheduler's clock, in seconds. make() passes a lambda that reads it through `this`, so a
  // test moves time by assigning here, and the scheduler must not outlive the fixture.
  double now = 1000.0;
  std::int64_t next_pid = 1;

  std::unique_ptr<EnrichmentScheduler> make() {
    detectors::DetectorsByTool detectors;
    auto d = test::fake_detector("Claude Code", "claude");
    detectors[d->tool_name] = d;
    return std::make_unique<EnrichmentScheduler>(settings, store, detectors, fetcher,
                                                 [this] { return now; });
  }

  // A closed row of `day_offset` days from today (local noon), with a status.
  std::int64_t row(int day_offset, const std::string& status) {
    const std::string day = *util::add_days(platform::local_today(), day_offset);
    const auto start = *platform::local_day_start(day) + 12LL * 3600 * 1000000;
    Event ev{.tool = "Claude Code", .event = EventType::SESSION_STARTED,
             .metadata = Json{{"pid", next_pid++}}, .timestamp = util::format_utc_iso(start)};
    const auto id = store.open_session(ev);
    store.close_session(id, util::format_utc_iso(start + 300LL * 1000000));
    // Written last, so the wanted status stands whatever opening and closing the row stored.
    // "stamp" is a marker that touched() looks for: enrichment replaces it.
    store.update_enrichment(id, {{"enrichment_status", status}, {"enriched_at", std::string("stamp")}});
    return id;
  }

  bool touched(std::int64_t id) { return store.get_session(id)->get_text("enriched_at") != "stamp"; }
};

TEST_F(Scheduler, SweepTakesUnsettledRowsOfAnyDayAndTodaysSettledRows) {
  const auto pending_old = row(-3, "pending");
  const auto error_old = row(-1, "error");
  const auto matched_old = row(-1, "matched");
  const auto matched_today = row(0, "matched");
  const auto approx_today = row(0, "approximate_daily");
  const auto no_data_today = row(0, "no_data");
  const auto too_short = row(0, "too_short");
  const auto lost = row(0, "lost");
  auto s = make();
  s->after_start();
  // Stopping waits for the queued rows, so the checks below read final results.
  s->after_stop();
  EXPECT_TRUE(touched(pending_old));
  EXPECT_TRUE(touched(error_old));
  EXPECT_TRUE(touched(matched_today));
  EXPECT_TRUE(touched(approx_today));
  EXPECT_FALSE(touched(matched_old));
  EXPECT_FALSE(touched(no_data_today));
  EXPECT_FALSE(touched(too_short));
  EXPECT_FALSE(touched(lost));
  EXPECT_EQ(fetcher.call_count(), 4u);
}

TEST_F(Scheduler, NextSweepOnTheFirstRoundSixtySecondsLater) {
  fetcher.failing = {"claude"};  // the row stays "error" and is retried by every sweep
  row(-2, "error");
  auto s = make();
  // Lets a sweep's work finish before calls are counted; a row still in flight would also be
  // refused by the next sweep. With nothing queued it returns at once.
  auto settle = [&] { wait_until([&] { return s->pool().in_flight_count() == 0; }); };
  s->after_start();
  settle();
  EXPECT_EQ(fetcher.call_count(), 1u);
  s->on_loop_started();
  EXPECT_EQ(s->last_enrichment_retry(), 1000.0);
  // 59.9 seconds after the 1000.0 mark is too early; exactly 60 is enough. That sweep moves the
  // mark to 1060, so 1100, only 40 seconds on, starts none.
  now = 1059.9;
  s->after_round();
  settle();
  EXPECT_EQ(fetcher.call_count(), 1u);
  now = 1060.0;
  s->after_round();
  settle();
  EXPECT_EQ(fetcher.call_count(), 2u);
  EXPECT_EQ(s->last_enrichment_retry(), 1060.0);
  now = 1100.0;
  s->after_round();
  settle();
  EXPECT_EQ(fetcher.call_count(), 2u);
  s->after_stop();
}

TEST_F(Scheduler, ClosedRowQueuedOnceWhileBeingEnrichedAndBrowserRowsSkipped) {
  const auto id = row(0, "pending");
  Gate gate;
  std::atomic<int> fetching{0};
  fetcher.during_fetch = [&] {
    ++fetching;
    gate.wait();
  };
  auto s = make();
  // Pid 1 is the one row() gave the first row of this test.
  Event closing{.tool = "Claude Code", .event = EventType::SESSION_ENDED, .metadata = Json{{"pid", 1}}};
  s->finalize_closed_session(id, closing);
  wait_until([&] { return fetching == 1; });
  s->retry_pending_enrichment();  // the row is still "pending" and still running
  EXPECT_FALSE(s->submit_enrichment(id));

  Event browser = closing;
  browser.source = "browser";
  // Created after the sweep above, which would have queued it as an ordinary pending row: only the
  // closing event carries the browser source.
  const auto browser_row = row(0, "pending");
  s->finalize_closed_session(browser_row, browser);
  EXPECT_FALSE(s->pool().in_flight(browser_row));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    s->after_stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopped);  // stop waits for the running enrichment
  gate.open();
  stopper.join();
  // One fetch in all: neither the sweep, the second submit, the browser row nor the stop added
  // another.
  EXPECT_EQ(fetching, 1);
  EXPECT_EQ(store.get_session(id)->get_text("enrichment_status"), "no_data");
}

}  // namespace
}  // namespace tavrolin::enrichment
