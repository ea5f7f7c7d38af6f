// The supervisor of the agent's process (TavrolinTray): it holds the engine
// lock, builds the tray icon and menu (tray/), starts the dashboard, engine,
// upload and refresh threads under the guarded runner, restarts what fails
// with a back-off, and runs the tray loop on the calling thread until Quit.
//
// Everything it reaches outside itself comes in through TrayParts, so that a
// test can put a recording icon, its own lock name or a faster clock in place
// while the rest stays real; default_tray_parts() (agent_parts.h) wires the
// real pieces.
//
// Threads: construction, run(), the menu actions and quit() belong to the
// thread that runs the loop. The status texts are written by several threads
// and read by the menu; each write replaces a whole text.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/login_item.h"
#include "platform/single_instance.h"
#include "platform/threads.h"
#include "platform/tray.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/report_row.h"
#include "tavrolin/tray/menu_texts.h"
#include "tavrolin/tray/stop_signal.h"

namespace tavrolin::app {

// The menu's words the supervisor shows its state in (tray/).
using tray::DASHBOARD_STARTING_TEXT;
using tray::ENGINE_STARTING_TEXT;
using tray::SharedText;
using tray::StopSignal;
using tray::SUMMARY_INITIAL_TEXT;
using tray::TodayFigures;

inline constexpr const char* RUN_KEY = platform::LOGIN_RUN_KEY;
inline constexpr const char* APP_REG_NAME = "Tavrolin";
inline constexpr const char* MUTEX_NAME = "Global\\ai.tavrolin.engine.lock";
inline constexpr const char* ICON_ID = "tavrolin";
inline constexpr const char* NOTIFICATION_TITLE = "Tavrolin";
inline constexpr const char* PAIRED_TEXT = "This PC is connected. Your usage now syncs to your account.";

// "Could not start sign-in: <reason>. Opening local view."
std::string sign_in_failed_text(const std::string& reason);

inline constexpr double REFRESH_SECONDS = 5;
inline constexpr double FIRST_RETRY_SECONDS = 2;
inline constexpr double MAX_RETRY_SECONDS = 30;
// An engine that ran this long before it ended was healthy: its restart
// starts the back-off again from the first wait.
inline constexpr double HEALTHY_RUN_SECONDS = 60;

// A worker thread that the system could not create is reported on its menu
// line and its start is tried again at each summary refresh.
inline constexpr const char* NO_THREAD_FAILURE_KIND = "thread";
inline constexpr const char* ENGINE_NO_THREAD_TEXT = "Detection: unavailable (thread), retrying";
inline constexpr const char* DASHBOARD_NO_THREAD_TEXT = "Local data: unavailable (thread), retrying";

// The retry waits: 2, 4, 8, 16, 30, 30, ...
inline double next_retry_wait(double wait) {
  return wait * 2 < MAX_RETRY_SECONDS ? wait * 2 : MAX_RETRY_SECONDS;
}

// Where the single-writer lock of this data folder lives: MUTEX_NAME on
// Windows, engine_lock_path() elsewhere.
platform::InstanceLockPlace engine_lock_place(const records::Settings& settings);
// Tries that lock once; on a system where it is a file, a missing data folder
// is made (owner-only) first. Null when not acquired.
std::unique_ptr<platform::InstanceLock> acquire_engine_lock(const records::Settings& settings);

// A detection engine with the Store it writes through, as the tray runs it.
class TrayEngine {
 public:
  virtual ~TrayEngine() = default;
  // Polls until stop(); throws when the engine fails.
  virtual void run_forever() = 0;
  // Any thread: ends run_forever and waits for the enrichments in progress.
  virtual void stop() = 0;
};

// How a pairing handshake started: the sign-in address to open, or why it
// could not start.
struct PairingStart {
  std::optional<std::string> sign_in_url;
  std::string error;
  std::thread wait;  // the handshake's wait; the tray keeps it
};

// The account link as the tray uses it (wired in app); every part may be
// empty, and then there is no upload and no pairing.
struct TrayAccount {
  // Uploading is possible now: an API is configured and a token is stored.
  std::function<bool()> is_enabled;
  // One upload pass read through the sync thread's Store; throws on failure.
  std::function<void(records::Store& store)> sync_once;
  // Opens a handshake on the calling thread and waits for it on a thread of
  // its own, which calls `on_done` with the result; `stop` ends the wait.
  std::function<PairingStart(std::function<void(bool paired)> on_done, const std::atomic<bool>* stop)> pair;
};

// An event with a timed wait: set from any thread, waited on and cleared by one.
class WakeEvent {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
  }
  // True when the event is (or becomes) set within `seconds`.
  bool wait_for(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The plan-limit lines shown after the menu's items, at most this many.
inline constexpr std::size_t MAX_LIMIT_LINES = 6;

// What one refresh of the plan limits gives the tray.
struct LimitsUpdate {
  std::vector<std::string> lines;    // one per window, "Claude 5h: 62%, resets 16:10"
  std::vector<std::string> notices;  // one-time notifications due now
};

struct TrayParts {
  // Opens a Store on db_path and builds the engine on ENGINE_DETECTORS; runs
  // on the engine thread.
  std::function<std::unique_ptr<TrayEngine>()> make_engine;
  // Serves the local dashboard until `stop` is set. Throws std::system_error
  // when the address cannot be bound or the server fails with an OS error.
  std::function<void(const StopSignal& stop)> run_dashboard;
  // Reads the tools' history into the ledger until `stop` is set: the whole
  // history once, then what changed. Runs on its own thread, at the lowest
  // priority, only in the agent that holds the single-writer lock. Empty:
  // no history is read.
  std::function<void(const StopSignal& stop)> run_history;
  // Today's rows as the dashboard lists them (one per session or
  // conversation, running programs included); opens and closes its own Store.
  std::function<std::vector<reporting::ReportRow>()> today_rows;
  // Once per summary refresh, after the summary: takes in the newest plan
  // limits, leaves today's figures (nothing when the summary failed) for the
  // status-line bridge, and gives the limit lines and notices. Opens its own
  // Store. Empty: no limit lines.
  std::function<LimitsUpdate(const std::optional<TodayFigures>& today)> refresh_limits;
  std::function<std::unique_ptr<platform::TrayIcon>(platform::TrayIconSetup)> make_icon;
  // The single-writer lock; null when not acquired.
  std::function<std::unique_ptr<platform::InstanceLock>()> acquire_lock;
  // True while the running engine's writes wait for the database; the
  // engine's line then says so. May be empty.
  std::function<bool()> engine_waiting;
  // Told whether another agent's engine records in this agent's place (it
  // holds no lock): at start, and whenever that changes. May be empty.
  std::function<void(bool elsewhere)> on_recording_elsewhere;
  std::function<bool(const std::string& url)> open_url;
  // One pause of a loop; false when `stop` came first. Tests shorten it.
  std::function<bool(double seconds, const StopSignal& stop)> pause;
  // At Quit, before the engine is stopped: ends every usage-tool run in
  // progress, so that Quit never waits on one.
  std::function<void()> cancel_tool_runs;
  // Starts each of the agent's threads; nothing when the system has none to
  // give. Tests give one that fails.
  platform::ThreadStarter start_thread;
  // One line for whoever started the agent (its standard error where it has
  // one, never a window); empty: nothing is said there.
  std::function<void(const std::string& line)> say;
  // The agent's executable, for Start at Login.
  std::string launch_path;
  // The value under the Run key.
  std::string login_item_name = APP_REG_NAME;
  TrayAccount account;
};

class TavrolinTray {
 public:
  // Sets the texts and builds the icon and its menu; starts no thread.
  TavrolinTray(const records::Settings& settings, TrayParts parts);
  // Stops every loop and waits for every thread the agent started.
  ~TavrolinTray();
  TavrolinTray(const TavrolinTray&) = delete;
  TavrolinTray& operator=(const TavrolinTray&) = delete;

  // Starts the dashboard, engine and refresh threads, then runs the tray loop
  // until quit(). A thread that cannot be created takes nothing else down:
  // its line says so and the refresh loop tries it again every cycle (when
  // the refresh thread itself cannot be created, nothing retries: the menu
  // and Quit still work).
  void run();

  // After run(): asks every loop to end and waits up to `seconds` for the
  // threads. True when all of them ended (none is left running).
  bool wind_down(double seconds);

  // What ended each of the agent's threads that failed (by thread name: the
  // kind of its last failure, as the menu names kinds); each was started again.
  std::map<std::string, std::string> thread_failures() const;

  // Menu actions and their parts.
  void quit();
  void open_dashboard();
  void toggle_login();
  bool login_enabled() const;
  void enable_login();
  void disable_login();
  std::string launch_command() const;
  bool notify(const std::string& message);
  // A handshake ended (on its own thread): a pass at once and the notice.
  void on_paired(bool paired);
  // Asks the upload thread for a pass now.
  void sync_now() { sync_now_.set(); }

  // Menu line 1 as it stands after a fresh computation; never fails.
  std::string today_summary();

  // The plan-limit lines as the menu shows them now.
  std::vector<std::string> limit_lines() const;

  // The three status lines as the menu shows them now.
  std::string summary_text() const { return summary_text_.get(); }
  std::string engine_status_text() const;
  std::string dashboard_text() const { return dashboard_text_.get(); }
  // Whether this agent holds the single-writer lock.
  bool holds_engine_lock() const {
    std::lock_guard<std::mutex> lock(lock_mutex_);
    return lock_handle_ != nullptr;
  }

 private:
  std::unique_ptr<platform::InstanceLock> take_engine_lock();
  // True while the lock held still guards its place, or a new lock at the
  // place was won in its stead; false (the lock dropped) otherwise.
  bool keep_engine_lock();
  // On the refresh thread: a display-only agent tries the lock again and
  // runs the engine when it wins; a holder whose lock was taken over stops
  // its engine.
  void check_engine_lock();
  // Says that another agent records (or no longer).
  void set_recording_elsewhere(bool elsewhere);
  void start_dashboard();
  void start_engine();
  void start_sync();
  void start_refresh();
  std::vector<platform::TrayMenuItem> build_menu_items();

  void dashboard_main();
  void engine_main();
  void history_main();
  void refresh_main();
  void sync_main();
  // The summary line and, when it could be computed, its figures.
  std::pair<std::string, std::optional<TodayFigures>> compute_summary();
  void refresh_limits(const std::optional<TodayFigures>& today);
  bool pause(double seconds);

  // One of the agent's threads, with what its start or failure to start shows.
  struct ThreadStart {
    const char* name;
    void (TavrolinTray::*body)();
    std::function<void()> on_started;
    std::function<void()> on_failed;
  };
  // Starts it, or reports it and keeps it for retry_pending_starts().
  void launch(ThreadStart start);
  // The engine thread, and the history reader's the first time.
  void launch_engine_threads();
  // False when no thread could be created.
  bool start_thread(const ThreadStart& start);
  // Stops the engine; a failure of its store is left to the next start.
  static void stop_engine(TrayEngine& engine);
  // On the refresh thread: tries every start that failed again.
  void retry_pending_starts();

  records::Settings settings_;
  TrayParts parts_;
  mutable std::mutex lock_mutex_;
  std::unique_ptr<platform::InstanceLock> lock_handle_;  // under lock_mutex_
  // An engine thread is running or waits to be started.
  std::atomic<bool> engine_thread_live_{false};
  // The history reader runs with the engine's lock, started once.
  std::atomic<bool> history_launched_{false};
  SharedText summary_text_{SUMMARY_INITIAL_TEXT};
  SharedText engine_status_text_{ENGINE_STARTING_TEXT};
  SharedText dashboard_text_{DASHBOARD_STARTING_TEXT};
  // The menu's items read the limit lines: they outlive the icon.
  mutable std::mutex limit_lines_mutex_;
  std::vector<std::string> limit_lines_;  // under limit_lines_mutex_
  std::unique_ptr<platform::TrayIcon> icon_;

  StopSignal stop_;            // ends every loop of the agent
  WakeEvent sync_now_;         // set by a finished pairing (and at stop)
  mutable std::mutex engine_mutex_;
  std::shared_ptr<TrayEngine> engine_;  // published by the engine thread

  mutable std::mutex threads_mutex_;
  std::condition_variable threads_cv_;
  int threads_running_ = 0;
  std::vector<std::thread> threads_;
  std::vector<ThreadStart> pending_starts_;  // under threads_mutex_
  std::map<std::string, std::string> thread_failures_;  // under threads_mutex_
};

}  // namespace tavrolin::app
