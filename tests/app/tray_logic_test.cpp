// TavrolinTray with a recording icon and fake engine, dashboard and summary:
// the start order, the texts, the back-off, the engine restart and Quit.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app_test_support.h"
#include "platform/login_item.h"
#include "platform/thread_name.h"
#include "platform/threads.h"
#include "recording_tray.h"
#include "tavrolin/records/store.h"
#include "app/supervisor.h"
#include "tavrolin/records/usage_tool_health.h"

namespace tavrolin::app {
namespace {

using test::RecordingTray;
using test::TrayRecord;
using test::wait_until;

// How long the agent's threads may take to end after Quit: generous, since a
// loaded machine promises nothing, and the wait ends as soon as they have.
constexpr double kWindDownSeconds = 120;

// An engine that polls until stopped, or fails at once when told to.
struct FakeEngines {
  // Guards the counters and each engine's stop_, which the agent's threads and the test both use.
  std::mutex mutex;
  std::condition_variable cv;
  int built = 0, ran = 0, stopped = 0;
  int failures_left = 0;  // the first engines fail at once
  std::string thread_name;

  // All engines share the owner's mutex and condition variable, so a notification wakes each
  // waiting engine and its own stop_ decides whether it ends.
  class Engine final : public TrayEngine {
   public:
    Engine(FakeEngines& owner, bool fail) : owner_(owner), fail_(fail) {}
    void run_forever() override {
      std::unique_lock<std::mutex> lock(owner_.mutex);
      ++owner_.ran;
      owner_.cv.notify_all();
      if (fail_) throw std::runtime_error("engine failed");
      // The wait gives up the mutex, without which stop() and count() would block. A stop() that
      // came first leaves stop_ true, and the wait returns at once.
      owner_.cv.wait(lock, [this] { return stop_; });
    }
    void stop() override {
      std::lock_guard<std::mutex> lock(owner_.mutex);
      stop_ = true;
      ++owner_.stopped;
      owner_.cv.notify_all();
    }

   private:
    FakeEngines& owner_;
    bool fail_;
    bool stop_ = false;
  };

  // Runs on the agent's thread that builds the engine and notes its name. Whether an engine fails
  // is fixed here: with failures_left at 2, the first two built throw and the third runs until
  // stopped.
  std::unique_ptr<TrayEngine> make() {
    std::lock_guard<std::mutex> lock(mutex);
    ++built;
    thread_name = platform::current_thread_name();
    const bool fail = failures_left > 0;
    if (fail) --failures_left;
    return std::make_unique<Engine>(*this, fail);
  }
  int count(int FakeEngines::*field) {
    std::lock_guard<std::mutex> lock(mutex);
    return this->*field;
  }
};

// The two menu lines are copied when the pause begins, because the agent changes them again once
// it retries.
struct Pause {
  std::string thread;
  double seconds;
  std::string dashboard_text;  // the menu line at the time of the pause
  std::string engine_text;     // the engine's menu line then
};

class TrayLogic : public ::testing::Test {
 protected:
  // settings_ can be made from home_ because home_ is declared, and so constructed, first.
  TrayLogic() : settings_(home_.settings()) {}

  // Parts with fakes; each test changes what it needs before start().
  TrayParts fake_parts() {
    TrayParts parts;
    parts.make_icon = [this](platform::TrayIconSetup setup) {
      return std::make_unique<RecordingTray>(std::move(setup), record_);
    };
    parts.acquire_lock = [] { return std::make_unique<platform::InstanceLock>(); };
    parts.make_engine = [this] { return engines_.make(); };
    parts.run_dashboard = [this](const StopSignal& stop) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        dashboard_thread_ = platform::current_thread_name();
        ++dashboard_attempts_;
        if (dashboard_failures_left_ > 0) {
          --dashboard_failures_left_;
          throw std::system_error(std::make_error_code(std::errc::address_in_use), "bind");
        }
      }
      if (dashboard_fails_otherwise_) throw std::runtime_error("page missing");
      stop.wait_for(3600);
    };
    parts.today_rows = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      refresh_thread_ = platform::current_thread_name();
      if (summary_fails_) throw records::StoreError("database is locked");
      reporting::ReportRow r;
      r.tool = "Codex";
      r.tokens[records::TokenFigure::Total] = 1200;
      r.cost_usd = 2.0;
      return std::vector<reporting::ReportRow>{r};
    };
    parts.open_url = [this](const std::string& url) {
      std::lock_guard<std::mutex> lock(mutex_);
      opened_.push_back(url);
      return true;
    };
    // Pauses are recorded and kept very short.
    parts.pause = [this](double seconds, const StopSignal& stop) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        pauses_.push_back({platform::current_thread_name(), seconds, tray_ ? tray_->dashboard_text() : "",
                           tray_ ? tray_->engine_status_text() : ""});
      }
      return !stop.wait_for(seconds / 1000);
    };
    parts.launch_path = "/opt/tavrolin/tavrolin";
    parts.login_item_name = "Tavrolin-test-logic";
    return parts;
  }

  void start(TrayParts parts) {
    tray_ = std::make_unique<TavrolinTray>(settings_, std::move(parts));
    loop_ = std::thread([this] { tray_->run(); });
    // The recording icon sets running after its first menu build, so the tests may look at a build
    // as soon as start() returns.
    ASSERT_TRUE(wait_until([this] {
      std::lock_guard<std::mutex> lock(record_->mutex);
      return record_->running;
    }));
  }
  // Joins only the thread of run(). The agent's other threads may still be ending, so a test that
  // needs them gone calls wind_down() afterwards.
  void quit_and_join() {
    ASSERT_TRUE(record_->click("Quit Tavrolin"));
    loop_.join();
  }
  // The address is on the menu line just before the server is run: the
  // server's thread is known only once the fake has been called.
  bool dashboard_ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dashboard_attempts_ > 0;
  }
  // Pauses of several threads mix in pauses_; this picks one thread's, in their order. Linux keeps
  // only 15 characters of a thread's name and "tavrolin-dashboard" has 18, so the names go through
  // same_thread_name and not ==.
  std::vector<double> waits_of(const std::string& thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double> out;
    for (const Pause& p : pauses_)
      if (test::same_thread_name(p.thread, thread)) out.push_back(p.seconds);
    return out;
  }
  ~TrayLogic() override {
    // Still joinable when a test did not quit the agent itself or an assertion ended it early;
    // destroying a joinable std::thread would end the process.
    if (loop_.joinable()) {
      if (tray_) tray_->quit();
      loop_.join();
    }
    // The fakes read tray_ from the agent's threads: let them end before
    // the pointer is cleared.
    if (tray_) tray_->wind_down(kWindDownSeconds);
    tray_.reset();
  }

  test::TempHome home_;
  records::Settings settings_;
  std::shared_ptr<TrayRecord> record_ = std::make_shared<TrayRecord>();
  FakeEngines engines_;
  // Guards what the fakes write on the agent's threads. dashboard_fails_otherwise_ is read without
  // it, so it is set before start().
  std::mutex mutex_;
  std::string dashboard_thread_, refresh_thread_;
  int dashboard_attempts_ = 0;
  int dashboard_failures_left_ = 0;
  bool dashboard_fails_otherwise_ = false;
  bool summary_fails_ = false;
  std::vector<std::string> opened_;
  std::vector<Pause> pauses_;
  std::unique_ptr<TavrolinTray> tray_;
  std::thread loop_;
};

// Only the constructor runs here. It hands the whole setup to make_icon, so the record holds the
// menu with its starting texts before run() is called.
TEST_F(TrayLogic, MenuHasItsEightItemsWithTheStartingTexts) {
  tray_ = std::make_unique<TavrolinTray>(settings_, fake_parts());
  ASSERT_EQ(record_->setup.id, "tavrolin");
  EXPECT_EQ(record_->setup.tooltip, "Tavrolin");
  EXPECT_EQ(record_->setup.image.width, 64);
  using K = platform::TrayMenuItem::Kind;
  const auto built = platform::build_menu(record_->setup.menu);
  ASSERT_EQ(built.size(), 8u);
  const std::vector<std::pair<K, std::string>> want = {
      {K::Text, "Today: ..."},       {K::Text, "Detection: starting..."}, {K::Text, "Local data: starting..."},
      {K::Separator, ""},            {K::Action, "Open Dashboard"},       {K::Action, "Start at Login"},
      {K::Separator, ""},            {K::Action, "Quit Tavrolin"},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(built[i].kind, want[i].first) << i;
    EXPECT_EQ(built[i].text, want[i].second) << i;
    EXPECT_EQ(built[i].enabled, want[i].first == K::Action) << i;
    EXPECT_FALSE(built[i].checked) << i;
  }
  EXPECT_EQ(record_->build_count(), 0u);  // nothing is shown before run()
}

TEST_F(TrayLogic, RunStartsNamedThreadsAndQuitStopsEngineAndLoop) {
  start(fake_parts());
  EXPECT_TRUE(wait_until([&] { return tray_->engine_status_text() == "Detection: running"; }))
      << tray_->engine_status_text();
  ASSERT_TRUE(wait_until([&] { return engines_.count(&FakeEngines::ran) == 1; }));
  ASSERT_TRUE(wait_until([&] { return tray_->summary_text() == "Today: 1 session - $2.00"; }));
  ASSERT_TRUE(wait_until([&] { return tray_->dashboard_text() == "Local data: 127.0.0.1:8420"; }));
  // The tooltip follows the summary, and a rebuilt menu shows all three lines.
  ASSERT_TRUE(wait_until([&] {
    const auto b = record_->last_build();
    return record_->last_tooltip() == "Today: 1 session - $2.00" && b.size() == 8 &&
           b[0].text == "Today: 1 session - $2.00" && b[1].text == "Detection: running" &&
           b[2].text == "Local data: 127.0.0.1:8420";
  }));
  ASSERT_TRUE(wait_until([&] { return dashboard_ran(); }));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(test::same_thread_name(dashboard_thread_, "tavrolin-dashboard")) << dashboard_thread_;
    EXPECT_TRUE(test::same_thread_name(refresh_thread_, "tavrolin-refresh")) << refresh_thread_;
  }
  EXPECT_TRUE(test::same_thread_name(engines_.thread_name, "tavrolin-engine")) << engines_.thread_name;
  EXPECT_TRUE(tray_->holds_engine_lock());
  // The summary refreshes every 5 seconds.
  ASSERT_TRUE(wait_until([&] { return waits_of("tavrolin-refresh").size() >= 2; }));
  EXPECT_EQ(waits_of("tavrolin-refresh")[0], 5);

  quit_and_join();
  EXPECT_EQ(engines_.count(&FakeEngines::stopped), 1);
  EXPECT_TRUE(tray_->wind_down(kWindDownSeconds));
  EXPECT_EQ(engines_.count(&FakeEngines::built), 1);  // a quit engine is not rebuilt
}

TEST_F(TrayLogic, WithoutTheLockNoEngineRunsAndEverythingElseDoes) {
  TrayParts parts = fake_parts();
  parts.acquire_lock = [] { return std::unique_ptr<platform::InstanceLock>(); };
  start(std::move(parts));
  EXPECT_EQ(tray_->engine_status_text(), "Detection: running elsewhere");
  EXPECT_FALSE(tray_->holds_engine_lock());
  ASSERT_TRUE(wait_until([&] { return tray_->summary_text() == "Today: 1 session - $2.00"; }));
  quit_and_join();
  EXPECT_EQ(engines_.count(&FakeEngines::built), 0);
}

// A display-only agent tries the lock again at every refresh and runs the
// engine once it wins it; until then it says that another agent records.
TEST_F(TrayLogic, WithoutTheLockTheLockIsTriedAgainAndTheEngineRunsWhenItIsWon) {
  std::atomic<bool> free{false};
  std::mutex told_mutex;
  std::vector<bool> told;
  TrayParts parts = fake_parts();
  parts.acquire_lock = [&free] {
    return free ? std::make_unique<platform::InstanceLock>() : std::unique_ptr<platform::InstanceLock>();
  };
  parts.on_recording_elsewhere = [&](bool elsewhere) {
    std::lock_guard<std::mutex> lock(told_mutex);
    told.push_back(elsewhere);
  };
  start(std::move(parts));
  EXPECT_EQ(tray_->engine_status_text(), "Detection: running elsewhere");
  ASSERT_TRUE(wait_until([&] { return waits_of("tavrolin-refresh").size() >= 2; }));
  EXPECT_EQ(engines_.count(&FakeEngines::built), 0);
  EXPECT_EQ(tray_->engine_status_text(), "Detection: running elsewhere");
  free = true;  // the other agent is gone
  ASSERT_TRUE(wait_until([&] { return engines_.count(&FakeEngines::ran) == 1; }));
  EXPECT_TRUE(tray_->holds_engine_lock());
  ASSERT_TRUE(wait_until([&] { return tray_->engine_status_text() == "Detection: running"; }));
  {
    std::lock_guard<std::mutex> lock(told_mutex);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
  }
  ASSERT_TRUE(wait_until([&] { return waits_of("tavrolin-refresh").size() >= 4; }));
  EXPECT_EQ(engines_.count(&FakeEngines::built), 1);  // one engine, however many refreshes
  quit_and_join();
}

// A holder whose lock file was deleted and locked by a newcomer stops its
// engine and leaves the recording to it; one whose lock file is merely gone
// locks the new one and records on.
class MovableLock final : public platform::InstanceLock {
 public:
  explicit MovableLock(std::shared_ptr<std::atomic<bool>> in_place) : in_place_(std::move(in_place)) {}
  bool still_in_place() const override { return *in_place_; }

 private:
  std::shared_ptr<std::atomic<bool>> in_place_;
};

TEST_F(TrayLogic, AHolderWhoseLockFileWasTakenOverStopsItsEngine) {
  auto in_place = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> grants{1};  // locks the file at the path still gives
  TrayParts parts = fake_parts();
  parts.acquire_lock = [&grants, in_place]() -> std::unique_ptr<platform::InstanceLock> {
    if (grants.fetch_sub(1) <= 0) return nullptr;
    *in_place = true;
    return std::make_unique<MovableLock>(in_place);
  };
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return engines_.count(&FakeEngines::ran) == 1; }));
  *in_place = false;  // deleted, and the newcomer holds the new file
  ASSERT_TRUE(wait_until([&] { return engines_.count(&FakeEngines::stopped) == 1; }));
  ASSERT_TRUE(wait_until([&] { return !tray_->holds_engine_lock(); }));
  // The text follows the lock's release on the supervisor's thread.
  EXPECT_TRUE(wait_until([&] { return tray_->engine_status_text() == "Detection: running elsewhere"; }))
      << tray_->engine_status_text();
  ASSERT_TRUE(wait_until([&] { return waits_of("tavrolin-refresh").size() >= 3; }));
  EXPECT_EQ(engines_.count(&FakeEngines::built), 1);
  quit_and_join();
}

TEST_F(TrayLogic, BusyPortIsRetriedWithDoublingWaitsUntilItFrees) {
  dashboard_failures_left_ = 6;
  TrayParts parts = fake_parts();
  std::vector<std::string> said;
  parts.say = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    said.push_back(line);
  };
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return tray_->dashboard_text() == "Local data: 127.0.0.1:8420" && [&] {
                                 std::lock_guard<std::mutex> lock(mutex_);
                                 return dashboard_attempts_ == 7;
                               }(); }));
  EXPECT_EQ(waits_of("tavrolin-dashboard"), (std::vector<double>{2, 4, 8, 16, 30, 30}));
  const std::string taken = "The dashboard cannot start: 127.0.0.1:8420 is already in use. Tavrolin keeps trying.";
  {
    // Said once, not at each of the six failures: on standard error and as a notification.
    std::lock_guard<std::mutex> lock(record_->mutex);
    EXPECT_EQ(record_->notifications, (std::vector<std::pair<std::string, std::string>>{{"Tavrolin", taken}}));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(said, (std::vector<std::string>{"tavrolin: " + taken}));
  for (const Pause& p : pauses_) {
    if (test::same_thread_name(p.thread, "tavrolin-dashboard")) {
      EXPECT_EQ(p.dashboard_text, "Local data: port 8420 busy, retrying");
    }
  }
}

// While no usage tool can start, a line under the summary says the costs are
// unknown, not $0.00; it goes once a run starts again.
TEST_F(TrayLogic, AUsageToolThatCannotStartIsSaidUnderTheSummary) {
  records::usage_tool_health().set_cannot_start("ccusage", "Bad EXE format");
  start(fake_parts());
  ASSERT_TRUE(wait_until([&] {
    const auto b = record_->last_build();
    return b.size() == 9 && b[0].text == "Today: 1 session - $2.00" &&
           b[1].text == "Costs: unavailable - ccusage cannot start: Bad EXE format" && b[2].text == "Detection: running";
  }));
  records::usage_tool_health().set_started("ccusage");
  ASSERT_TRUE(wait_until([&] {
    const auto b = record_->last_build();
    return b.size() == 8 && b[1].text == "Detection: running";
  }));
  quit_and_join();
}

// A server that cannot start its workers throws NoThreadError.
TEST_F(TrayLogic, DashboardWithoutAThreadForItsWorkIsRetried) {
  TrayParts parts = fake_parts();
  std::atomic<int> attempts{0};
  // Copied before run_dashboard is replaced, so that the third call can go on to the usual fake.
  auto inner = parts.run_dashboard;
  parts.run_dashboard = [&, inner](const StopSignal& stop) {
    if (attempts++ < 2) throw platform::NoThreadError("dashboard workers");
    inner(stop);
  };
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return tray_->dashboard_text() == "Local data: 127.0.0.1:8420" && attempts == 3; }));
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Pause& p : pauses_) {
    if (test::same_thread_name(p.thread, "tavrolin-dashboard")) {
      EXPECT_EQ(p.dashboard_text, "Local data: unavailable (thread), retrying");
    }
  }
}

// A plain runtime_error is shown as internal and, unlike a busy port or a missing thread, ends the
// attempts.
TEST_F(TrayLogic, DashboardFailingOtherwiseShowsItsKindAndStops) {
  dashboard_fails_otherwise_ = true;
  start(fake_parts());
  ASSERT_TRUE(wait_until([&] { return tray_->dashboard_text() == "Local data: unavailable (internal)"; }));
  quit_and_join();
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(dashboard_attempts_, 1);
}

TEST_F(TrayLogic, FailedEngineIsBuiltAgainAfterBackOff) {
  // Two engines throw, the third runs: three built, and waits of 2 and 4 seconds between them.
  engines_.failures_left = 2;
  start(fake_parts());
  ASSERT_TRUE(wait_until([&] { return engines_.count(&FakeEngines::ran) == 3; }));
  EXPECT_EQ(engines_.count(&FakeEngines::built), 3);
  EXPECT_EQ(waits_of("tavrolin-engine"), (std::vector<double>{2, 4}));
  // While it waits to be built again the menu says that it failed, and of what kind.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Pause& p : pauses_) {
      if (p.thread == "tavrolin-engine") {
        EXPECT_EQ(p.engine_text, "Detection: unavailable (internal), retrying");
      }
    }
  }
  EXPECT_TRUE(wait_until([&] { return tray_->engine_status_text() == "Detection: running"; }))
      << tray_->engine_status_text();
  quit_and_join();
  EXPECT_EQ(engines_.count(&FakeEngines::stopped), 1);  // the third, running one
}

// A new thread may run for a while before the one that created it goes on:
// an engine that has failed by then is still shown as failed, never as
// running, for as long as it waits to be built again.
TEST_F(TrayLogic, AnEngineThatFailsBeforeItsStarterGoesOnIsShownFailed) {
  engines_.failures_left = 1;
  TrayParts parts = fake_parts();
  std::atomic<bool> engine_waits{false};
  // The capture copies the old pause before the assignment replaces it, so other threads still get
  // the short one.
  parts.pause = [&engine_waits, short_pause = parts.pause](double seconds, const StopSignal& stop) {
    if (!test::same_thread_name(platform::current_thread_name(), "tavrolin-engine")) return short_pause(seconds, stop);
    engine_waits = true;
    return !stop.wait_for(3600);  // until Quit
  };
  parts.start_thread = [&engine_waits](const std::string& name, std::function<void()> body) {
    auto thread = platform::start_named_thread(name, std::move(body));
    // Holds back the thread that started the engine until the engine has failed and waits. If the
    // starter then wrote "running", the failed state would be lost, and the check below would see
    // it.
    if (thread && name == "tavrolin-engine") wait_until([&] { return engine_waits.load(); });
    return thread;
  };
  start(std::move(parts));
  ASSERT_TRUE(engine_waits.load());
  EXPECT_EQ(tray_->engine_status_text(), "Detection: unavailable (internal), retrying");
  quit_and_join();
}

// What a thread's body lets out past its own handling ends that thread alone:
// the guarded runner keeps the kind of failure and the thread is started again.
TEST_F(TrayLogic, AThreadEndedByAFailureIsReportedAndStartedAgain) {
  settings_.sync_interval_seconds = 1;
  std::atomic<int> asked{0};
  TrayParts parts = fake_parts();
  parts.account.is_enabled = [&asked]() -> bool {
    if (asked++ == 0) throw 42;  // of no std::exception type: no loop of the thread catches it
    return false;
  };
  parts.account.sync_once = [](records::Store&) {};
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return asked.load() >= 2; }));
  const auto failures = tray_->thread_failures();
  ASSERT_EQ(failures.count("tavrolin-sync"), 1u);
  EXPECT_EQ(failures.at("tavrolin-sync"), "unknown");
  quit_and_join();
}

TEST_F(TrayLogic, QuitWhileTheEngineIsBeingBuiltRunsNoEngine) {
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> building{false};
  TrayParts parts = fake_parts();
  parts.make_engine = [&]() -> std::unique_ptr<TrayEngine> {
    building = true;
    std::lock_guard<std::mutex> wait(gate);  // held until Quit has run
    return engines_.make();
  };
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return building.load(); }));
  // Quit must not wait for the engine's thread: the gate is still held here, and joining that
  // thread would never end.
  quit_and_join();
  held.unlock();
  EXPECT_TRUE(tray_->wind_down(kWindDownSeconds));
  // The engine is built after Quit, once the gate opens, but must not be run. wind_down() came
  // first, so no late start can be missed.
  EXPECT_EQ(engines_.count(&FakeEngines::ran), 0);
}

// A thread starter that the system refuses for some names: each refused
// start of `name` counts down its entry; the menu lines are noted at each try.
struct RefusingStarter {
  std::mutex mutex;
  std::map<std::string, int> refusals;  // name -> starts still refused (-1: always)
  std::map<std::string, int> tries;
  std::vector<std::string> lines_at_retry;  // the menu's lines 2 and 3 when a refused start is tried again
  // Set after the tray is built, as the starter goes into the tray's own parts; while it is null
  // no lines are noted.
  const TavrolinTray* tray = nullptr;

  platform::ThreadStarter starter() {
    return [this](const std::string& name, std::function<void()> body) -> std::optional<std::thread> {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Tries before this one: 0 at the first, so the lines are noted from the second try on.
        const int tried = tries[name]++;
        if (tried > 0 && tray) lines_at_retry.push_back(tray->engine_status_text() + " | " + tray->dashboard_text());
        auto it = refusals.find(name);
        // No entry or 0 lets the start through. An entry of 2 refuses twice and the third try
        // starts the thread; -1 is never counted down and refuses for good.
        if (it != refusals.end() && it->second != 0) {
          if (it->second > 0) --it->second;
          return std::nullopt;  // as std::thread would throw std::system_error
        }
      }
      return platform::start_named_thread(name, std::move(body));
    };
  }
  int tries_of(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    return tries[name];
  }
};

TEST_F(TrayLogic, ThreadsTheSystemCannotCreateAreReportedAndStartedAtALaterRefresh) {
  RefusingStarter refusing;
  refusing.refusals = {{"tavrolin-dashboard", 2}, {"tavrolin-engine", 2}};
  TrayParts parts = fake_parts();
  parts.start_thread = refusing.starter();
  tray_ = std::make_unique<TavrolinTray>(settings_, std::move(parts));
  refusing.tray = tray_.get();
  loop_ = std::thread([this] { tray_->run(); });
  ASSERT_TRUE(wait_until([&] { return engines_.count(&FakeEngines::ran) == 1; }));
  ASSERT_TRUE(wait_until([&] { return tray_->dashboard_text() == "Local data: 127.0.0.1:8420"; }));
  EXPECT_EQ(tray_->engine_status_text(), "Detection: running");
  ASSERT_TRUE(wait_until([&] { return tray_->summary_text() == "Today: 1 session - $2.00"; }));
  EXPECT_EQ(refusing.tries_of("tavrolin-engine"), 3);
  EXPECT_EQ(refusing.tries_of("tavrolin-dashboard"), 3);
  EXPECT_EQ(refusing.tries_of("tavrolin-refresh"), 1);
  {
    std::lock_guard<std::mutex> lock(refusing.mutex);
    ASSERT_FALSE(refusing.lines_at_retry.empty());
    // While refused, each line said so.
    EXPECT_EQ(refusing.lines_at_retry.front(),
              "Detection: unavailable (thread), retrying | Local data: unavailable (thread), retrying");
  }
  ASSERT_TRUE(wait_until([&] { return dashboard_ran(); }));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(test::same_thread_name(dashboard_thread_, "tavrolin-dashboard")) << dashboard_thread_;
  }
  quit_and_join();
  EXPECT_EQ(engines_.count(&FakeEngines::stopped), 1);
  EXPECT_TRUE(tray_->wind_down(kWindDownSeconds));
}

// With no thread at all to be had the agent still shows its menu and quits.
TEST_F(TrayLogic, WithoutAnyThreadTheMenuSaysSoAndQuitStillWorks) {
  RefusingStarter refusing;
  refusing.refusals = {{"tavrolin-dashboard", -1}, {"tavrolin-engine", -1}, {"tavrolin-refresh", -1}};
  TrayParts parts = fake_parts();
  parts.start_thread = refusing.starter();
  start(std::move(parts));
  // Checked without waiting: run() has tried all three threads before the icon's loop starts, and
  // with every start refused the texts stay as they are.
  EXPECT_EQ(tray_->summary_text(), "Today: (unavailable - thread)");
  EXPECT_EQ(tray_->engine_status_text(), "Detection: unavailable (thread), retrying");
  EXPECT_EQ(tray_->dashboard_text(), "Local data: unavailable (thread), retrying");
  EXPECT_TRUE(tray_->holds_engine_lock());  // kept for the engine's later start
  quit_and_join();
  EXPECT_TRUE(tray_->wind_down(kWindDownSeconds));
  EXPECT_EQ(engines_.count(&FakeEngines::built), 0);
}

TEST_F(TrayLogic, FailedSummaryShowsItsKind) {
  summary_fails_ = true;
  start(fake_parts());
  ASSERT_TRUE(wait_until([&] { return tray_->summary_text() == "Today: (unavailable - database)"; }));
  EXPECT_TRUE(wait_until([&] { return record_->last_tooltip() == "Today: (unavailable - database)"; }));
}

TEST_F(TrayLogic, OpenDashboardOpensTheLocalOrTheHostedDashboard) {
  tray_ = std::make_unique<TavrolinTray>(settings_, fake_parts());
  ASSERT_TRUE(record_->click("Open Dashboard"));
  // The two slashes at the end must not reach the address that is opened, which has a single one
  // before dashboard.
  settings_ = home_.settings({{"TAVROLIN_WEB_URL", "https://usage.example.org//"}});
  // The new tray is built before the old one is destroyed, and its constructor replaces the
  // recorded setup, so the next click reaches the new one.
  tray_ = std::make_unique<TavrolinTray>(settings_, fake_parts());
  ASSERT_TRUE(record_->click("Open Dashboard"));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(opened_, (std::vector<std::string>{"http://127.0.0.1:8420", "https://usage.example.org/dashboard"}));
}

TEST_F(TrayLogic, StartAtLoginFollowsTheRunValue) {
  test::AutostartScope autostart;
  TrayParts parts = fake_parts();
  parts.login_item_name = "Tavrolin-test-" + std::to_string(std::random_device{}());
  const std::string name = parts.login_item_name;
  tray_ = std::make_unique<TavrolinTray>(settings_, std::move(parts));
  auto checked = [&] { return platform::build_menu(record_->setup.menu)[5].checked; };
  EXPECT_EQ(tray_->launch_command(), "\"/opt/tavrolin/tavrolin\"");
  if (!platform::login_items_supported()) {
    // No registry: never a check mark, and a click does nothing.
    ASSERT_TRUE(record_->click("Start at Login"));
    EXPECT_FALSE(checked());
    return;
  }
  EXPECT_FALSE(checked());
  ASSERT_TRUE(record_->click("Start at Login"));
  EXPECT_EQ(platform::login_item_command(name), "\"/opt/tavrolin/tavrolin\"");
  EXPECT_TRUE(checked());
  ASSERT_TRUE(record_->click("Start at Login"));
  EXPECT_FALSE(platform::login_item_exists(name));
  EXPECT_FALSE(checked());
  // A value someone else put there, with any data, shows the check mark, and
  // a click removes it.
  ASSERT_TRUE(platform::set_login_item(name, "C:\\elsewhere\\launcher.exe --minimized"));
  EXPECT_TRUE(checked());
  ASSERT_TRUE(record_->click("Start at Login"));
  EXPECT_FALSE(platform::login_item_exists(name));
}

TEST_F(TrayLogic, NotificationsCarryTheAgentTitle) {
  tray_ = std::make_unique<TavrolinTray>(settings_, fake_parts());
  EXPECT_TRUE(tray_->notify("hello"));
  std::lock_guard<std::mutex> lock(record_->mutex);
  ASSERT_EQ(record_->notifications.size(), 1u);
  EXPECT_EQ(record_->notifications[0], (std::pair<std::string, std::string>{"Tavrolin", "hello"}));
}

}  // namespace
}  // namespace tavrolin::app

namespace tavrolin::app {
namespace {

// The plan-limit lines sit right under the summary, before the other items
// (which keep their order), only while there are any, and each notice becomes
// one notification; the refresh hands on today's figures.
TEST_F(TrayLogic, LimitLinesFollowTheSummaryAndNoticesBecomeNotifications) {
  TrayParts parts = fake_parts();
  std::mutex m;
  std::vector<std::optional<TodayFigures>> seen;
  std::atomic<int> calls{0};
  parts.refresh_limits = [&](const std::optional<TodayFigures>& today) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(today);
    LimitsUpdate u;
    if (calls++ == 0) return u;  // no readings yet
    u.lines = {"Claude 5h: 62%, resets 16:10", "Codex weekly: 41%, resets Sat 09:00"};
    if (calls == 2) u.notices = {"Claude 5h limit at 91%, resets 16:10"};
    if (calls >= 4) throw records::StoreError("database is locked");
    return u;
  };
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return calls >= 5; }));
  const auto built = platform::build_menu(record_->setup.menu);
  using K = platform::TrayMenuItem::Kind;
  std::vector<std::pair<K, std::string>> got;
  for (const auto& b : built) got.emplace_back(b.kind, b.text);
  const std::vector<std::pair<K, std::string>> want = {
      {K::Text, "Today: 1 session - $2.00"},
      {K::Text, "Claude 5h: 62%, resets 16:10"},  // a failed refresh keeps the lines shown
      {K::Text, "Codex weekly: 41%, resets Sat 09:00"},
      {K::Text, "Detection: running"},
      {K::Text, "Local data: 127.0.0.1:8420"},
      {K::Separator, ""},
      {K::Action, "Open Dashboard"},
      {K::Action, "Start at Login"},
      {K::Separator, ""},
      {K::Action, "Quit Tavrolin"},
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(built.size(), want.size());
  EXPECT_FALSE(built[2].enabled);
  EXPECT_EQ(built[2].index, 3u);  // its place in the item list, past the hidden costs line
  {
    std::lock_guard<std::mutex> lock(record_->mutex);
    ASSERT_EQ(record_->notifications.size(), 1u);
    EXPECT_EQ(record_->notifications[0], (std::pair<std::string, std::string>{"Tavrolin", "Claude 5h limit at 91%, resets 16:10"}));
  }
  std::lock_guard<std::mutex> lock(m);
  ASSERT_TRUE(seen[0].has_value());
  EXPECT_EQ(seen[0]->sessions, 1);
  EXPECT_EQ(seen[0]->spend, 2.0);
  quit_and_join();
}

TEST_F(TrayLogic, WithoutReadingsTheMenuKeepsItsEightItems) {
  TrayParts parts = fake_parts();
  std::atomic<int> calls{0};
  parts.refresh_limits = [&](const std::optional<TodayFigures>&) {
    ++calls;
    return LimitsUpdate{};
  };
  // The limits are refreshed although the summary fails, and without lines the separator stays
  // away too.
  summary_fails_ = true;
  start(std::move(parts));
  ASSERT_TRUE(wait_until([&] { return calls >= 2; }));
  EXPECT_EQ(platform::build_menu(record_->setup.menu).size(), 8u);
  quit_and_join();
}

}  // namespace
}  // namespace tavrolin::app
