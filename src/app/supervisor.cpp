#include "app/supervisor.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/file_permissions.h"
#include "platform/open_url.h"
#include "tavrolin/records/usage_tool_health.h"
#include "tavrolin/tray/icon.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/guard.h"

namespace tavrolin::app {

using records::Settings;
using records::Store;
using tray::dashboard_address_text;
using tray::dashboard_busy_text;
using tray::dashboard_unavailable_text;
using tray::failure_kind;
using tray::local_dashboard_url;
using tray::make_icon_image;
using tray::summary_unavailable_text;
using tray::today_figures;
using tray::usage_tool_problem_text;
using tray::dashboard_port_taken_text;
using tray::ENGINE_ELSEWHERE_TEXT;
using tray::ENGINE_RUNNING_TEXT;
using tray::ENGINE_WAITING_TEXT;
namespace {

// Parts a caller left out get the real platform's.
TrayParts complete(TrayParts parts, const Settings& settings) {
  if (!parts.make_icon) parts.make_icon = [](platform::TrayIconSetup setup) { return platform::make_tray_icon(std::move(setup)); };
  if (!parts.acquire_lock) parts.acquire_lock = [settings] { return acquire_engine_lock(settings); };
  if (!parts.open_url) parts.open_url = [](const std::string& url) { return platform::open_url(url); };
  if (!parts.start_thread) parts.start_thread = platform::start_named_thread;
  if (!parts.pause) parts.pause = [](double seconds, const StopSignal& stop) { return !stop.wait_for(seconds); };
  if (parts.login_item_name.empty()) parts.login_item_name = APP_REG_NAME;
  return parts;
}

}  // namespace

std::string sign_in_failed_text(const std::string& reason) {
  return "Could not start sign-in: " + reason + ". Opening local view.";
}

platform::InstanceLockPlace engine_lock_place(const Settings& settings) {
  return platform::InstanceLockPlace{MUTEX_NAME, records::engine_lock_path(settings)};
}

std::unique_ptr<platform::InstanceLock> acquire_engine_lock(const Settings& settings) {
  const std::string dir = records::data_dir(settings);
  if (!util::is_directory(util::path_from_utf8(dir))) platform::create_private_dirs(dir);
  return platform::try_acquire_instance_lock(engine_lock_place(settings));
}

TavrolinTray::TavrolinTray(const Settings& settings, TrayParts parts)
    : settings_(settings), parts_(complete(std::move(parts), settings)) {
  platform::TrayIconSetup setup;
  setup.id = ICON_ID;
  setup.tooltip = "Tavrolin";
  setup.image = make_icon_image();
  setup.menu = build_menu_items();
  setup.on_quit_request = [this] { quit(); };
  icon_ = parts_.make_icon(std::move(setup));
}

TavrolinTray::~TavrolinTray() {
  stop_.set();
  sync_now_.set();
  {
    std::shared_ptr<TrayEngine> engine;
    {
      std::lock_guard<std::mutex> lock(engine_mutex_);
      engine = engine_;
    }
    if (engine) stop_engine(*engine);
  }
  if (icon_) icon_->stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

std::vector<platform::TrayMenuItem> TavrolinTray::build_menu_items() {
  using platform::TrayMenuItem;
  std::vector<TrayMenuItem> items = {TrayMenuItem::label([this] { return summary_text_.get(); })};
  // While no usage tool can run, the costs above are not zero but unknown.
  TrayMenuItem costs = TrayMenuItem::label([] { return usage_tool_problem_text(records::usage_tool_health().problem().value_or("")); });
  costs.shown = [] { return records::usage_tool_health().problem().has_value(); };
  items.push_back(std::move(costs));
  // The plan-limit lines sit right under the summary, only while there are
  // any; the items after them stay as they are.
  for (std::size_t i = 0; i < MAX_LIMIT_LINES; ++i) {
    TrayMenuItem line = TrayMenuItem::label([this, i] {
      const auto lines = limit_lines();
      return i < lines.size() ? lines[i] : std::string();
    });
    line.shown = [this, i] { return i < limit_lines().size(); };
    items.push_back(std::move(line));
  }
  std::vector<TrayMenuItem> rest = {
      TrayMenuItem::label([this] { return engine_status_text(); }),
      TrayMenuItem::label([this] { return dashboard_text_.get(); }),
      TrayMenuItem::separator(),
      TrayMenuItem::command("Open Dashboard", [this] { open_dashboard(); }),
      TrayMenuItem::command("Start at Login", [this] { toggle_login(); }, [this] { return login_enabled(); }),
      TrayMenuItem::separator(),
      TrayMenuItem::command("Quit Tavrolin", [this] { quit(); }),
  };
  for (TrayMenuItem& item : rest) items.push_back(std::move(item));
  return items;
}

std::string TavrolinTray::engine_status_text() const {
  std::string text = engine_status_text_.get();
  if (text == ENGINE_RUNNING_TEXT && parts_.engine_waiting) {
    try {
      if (parts_.engine_waiting()) return std::string(ENGINE_WAITING_TEXT);
    } catch (const std::exception&) {
      // The engine's store could not say whether it waits: the line as it is.
    }
  }
  return text;
}

std::vector<std::string> TavrolinTray::limit_lines() const {
  std::lock_guard<std::mutex> lock(limit_lines_mutex_);
  return limit_lines_;
}

void TavrolinTray::run() {
  start_dashboard();
  start_engine();
  start_sync();
  start_refresh();
  icon_->run();
}

bool TavrolinTray::wind_down(double seconds) {
  stop_.set();
  sync_now_.set();
  std::unique_lock<std::mutex> lock(threads_mutex_);
  return threads_cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [this] { return threads_running_ == 0; });
}

bool TavrolinTray::start_thread(const ThreadStart& start) {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  ++threads_running_;
  // The guarded runner at the top of every thread of the agent: a failure its
  // body lets out is kept with the thread's name, and the thread is started
  // again from the refresh thread, as a thread that could not start is.
  std::optional<std::thread> thread = parts_.start_thread(start.name, [this, start] {
    const std::exception_ptr failure = util::run_guarded([this, &start] { (this->*start.body)(); });
    std::lock_guard<std::mutex> done(threads_mutex_);
    if (failure && !stop_.is_set()) {
      thread_failures_[start.name] = failure_kind(failure);
      pending_starts_.push_back(start);
    }
    --threads_running_;
    threads_cv_.notify_all();
  });
  if (!thread || !thread->joinable()) {
    --threads_running_;
    return false;
  }
  threads_.push_back(std::move(*thread));
  return true;
}

void TavrolinTray::launch(ThreadStart start) {
  if (stop_.is_set()) return;
  if (start_thread(start)) {
    if (start.on_started) start.on_started();
    return;
  }
  if (start.on_failed) start.on_failed();
  std::lock_guard<std::mutex> lock(threads_mutex_);
  pending_starts_.push_back(std::move(start));
}

std::map<std::string, std::string> TavrolinTray::thread_failures() const {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  return thread_failures_;
}

void TavrolinTray::stop_engine(TrayEngine& engine) {
  try {
    engine.stop();  // waits for the enrichments in progress
  } catch (const std::exception&) {
    // The store failed while the open rows were closed (a full disk, a
    // vanished file): the next start's reconcile closes them instead.
  }
}

void TavrolinTray::retry_pending_starts() {
  std::vector<ThreadStart> pending;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    pending.swap(pending_starts_);
  }
  for (ThreadStart& start : pending) launch(std::move(start));
}

bool TavrolinTray::pause(double seconds) { return parts_.pause(seconds, stop_) && !stop_.is_set(); }

// ---- single-writer lock and engine -------------------------------------

std::unique_ptr<platform::InstanceLock> TavrolinTray::take_engine_lock() {
  try {
    return parts_.acquire_lock();
  } catch (const std::exception&) {
    // The data folder could not be made or the lock file not opened: this
    // agent runs without the engine, as when another one holds the lock.
    return nullptr;
  }
}

void TavrolinTray::set_recording_elsewhere(bool elsewhere) {
  if (elsewhere) engine_status_text_.set(std::string(ENGINE_ELSEWHERE_TEXT));
  if (!parts_.on_recording_elsewhere) return;
  try {
    parts_.on_recording_elsewhere(elsewhere);
  } catch (const std::exception&) {
    // The data folder's marker could not be written: the menu line says it still.
  }
}

void TavrolinTray::start_engine() {
  {
    std::lock_guard<std::mutex> lock(lock_mutex_);
    lock_handle_ = take_engine_lock();
    if (!lock_handle_) {
      // Tried again at every refresh: an agent that quits or dies leaves
      // the lock to this one.
      set_recording_elsewhere(true);
      return;
    }
  }
  launch_engine_threads();
}

void TavrolinTray::launch_engine_threads() {
  engine_thread_live_ = true;
  // The engine thread alone says that it runs, once its engine is built: a
  // line set here after the thread started could hide a failure it already met.
  launch({"tavrolin-engine", &TavrolinTray::engine_main, nullptr,
          [this] { engine_status_text_.set(ENGINE_NO_THREAD_TEXT); }});
  if (parts_.run_history && !history_launched_.exchange(true))
    launch({"tavrolin-history", &TavrolinTray::history_main, nullptr, nullptr});
}

// The history reader never ends the agent: a failure waits and reads again.
void TavrolinTray::history_main() {
  while (!stop_.is_set()) {
    try {
      parts_.run_history(stop_);
      return;
    } catch (const std::exception&) {
      // The store or a tool's logs failed: the history is read again after a pause.
    }
    if (!pause(FIRST_RETRY_SECONDS * 10)) return;
  }
}

bool TavrolinTray::keep_engine_lock() {
  std::lock_guard<std::mutex> lock(lock_mutex_);
  if (!lock_handle_) return false;
  bool in_place = true;
  try {
    in_place = lock_handle_->still_in_place();
  } catch (const std::exception&) {
    // The lock file cannot be looked at now: taken as in place until the next look.
  }
  if (in_place) return true;
  // The lock file went with its folder: the file now at the path is locked
  // in its stead, unless a newcomer locked it first and records now.
  if (auto fresh = take_engine_lock()) {
    lock_handle_ = std::move(fresh);
    return true;
  }
  lock_handle_.reset();
  return false;
}

void TavrolinTray::check_engine_lock() {
  if (stop_.is_set()) return;
  if (engine_thread_live_) {
    if (keep_engine_lock()) return;
    set_recording_elsewhere(true);
    std::shared_ptr<TrayEngine> engine;
    {
      std::lock_guard<std::mutex> lock(engine_mutex_);
      engine = engine_;
    }
    if (engine) {
      try {
        engine->stop();  // its thread then finds the lock gone and ends
      } catch (const std::exception&) {
        // The store failed while the open rows were closed: the next start closes them.
      }
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lock_mutex_);
    if (!lock_handle_) lock_handle_ = take_engine_lock();
    if (!lock_handle_) return;
  }
  set_recording_elsewhere(false);
  engine_status_text_.set(std::string(ENGINE_STARTING_TEXT));
  launch_engine_threads();
}

// An engine that fails is built again, with a new Store, after a back-off;
// its start-up reconcile adopts the rows the failed one left open. Without
// this a single failure would end detection for the rest of the day while
// the menu still said it was running.
void TavrolinTray::engine_main() {
  struct Ended {
    std::atomic<bool>& live;
    ~Ended() { live = false; }
  } ended{engine_thread_live_};
  double wait = FIRST_RETRY_SECONDS;
  while (!stop_.is_set()) {
    // Only the lock's holder builds an engine: one whose lock file was
    // deleted and taken by a newcomer leaves the recording to it.
    if (!keep_engine_lock()) {
      set_recording_elsewhere(true);
      return;
    }
    const auto began = std::chrono::steady_clock::now();
    try {
      if (!parts_.make_engine) throw std::logic_error("no engine");
      std::shared_ptr<TrayEngine> engine = parts_.make_engine();
      if (!engine) throw std::logic_error("no engine");
      {
        std::lock_guard<std::mutex> lock(engine_mutex_);
        if (stop_.is_set()) break;  // Quit came while it was being built
        engine_ = engine;
      }
      engine_status_text_.set(std::string(ENGINE_RUNNING_TEXT));
      engine->run_forever();
    } catch (const std::exception&) {
      // Shown until the next engine is built: a full disk or a broken
      // database file is seen in the menu, not only in missing rows.
      engine_status_text_.set("Detection: unavailable (" + failure_kind(std::current_exception()) + "), retrying");
    }
    {
      std::lock_guard<std::mutex> lock(engine_mutex_);
      engine_.reset();
    }
    if (stop_.is_set()) break;
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (ran >= HEALTHY_RUN_SECONDS) wait = FIRST_RETRY_SECONDS;
    if (!pause(wait)) break;
    wait = next_retry_wait(wait);
  }
}

// ---- dashboard -----------------------------------------------------------

void TavrolinTray::start_dashboard() {
  launch({"tavrolin-dashboard", &TavrolinTray::dashboard_main, nullptr,
          [this] { dashboard_text_.set(DASHBOARD_NO_THREAD_TEXT); }});
}

void TavrolinTray::dashboard_main() {
  double wait = FIRST_RETRY_SECONDS;
  bool told_port_taken = false;
  while (!stop_.is_set()) {
    dashboard_text_.set(dashboard_address_text(settings_.dashboard_host, settings_.dashboard_port));
    try {
      if (!parts_.run_dashboard) throw std::logic_error("no dashboard");
      parts_.run_dashboard(stop_);
      return;
    } catch (const std::system_error& e) {
      if (stop_.is_set()) return;
      // A server that could not get a thread for its work is retried like a busy port.
      const bool no_thread = dynamic_cast<const platform::NoThreadError*>(&e) != nullptr;
      dashboard_text_.set(no_thread ? std::string(DASHBOARD_NO_THREAD_TEXT) : dashboard_busy_text(settings_.dashboard_port));
      if (!no_thread && !told_port_taken) {
        // Said once, not at every retry; the menu line keeps saying it.
        told_port_taken = true;
        const std::string text = dashboard_port_taken_text(settings_.dashboard_host, settings_.dashboard_port);
        notify(text);
        if (parts_.say) {
          try {
            parts_.say("tavrolin: " + text);
          } catch (const std::exception&) {
            // No terminal to say it on: the menu line and the notice say it.
          }
        }
      }
      if (!pause(wait)) return;
      wait = next_retry_wait(wait);
    } catch (const std::exception&) {
      // The database or the settings the server reads: shown, not retried.
      dashboard_text_.set(dashboard_unavailable_text(failure_kind(std::current_exception())));
      return;
    }
  }
}

// ---- upload --------------------------------------------------------------

// The upload thread: a pass every sync interval, or at once when a pairing
// completes. Whether uploading is possible is asked before every pass, so a
// pairing made after start (here or by `tavrolin pair`) is picked up.
void TavrolinTray::start_sync() { launch({"tavrolin-sync", &TavrolinTray::sync_main, nullptr, nullptr}); }

void TavrolinTray::sync_main() {
  // At least a second between passes: an interval of 0 would spin.
  const double interval = settings_.sync_interval_seconds < 1 ? 1.0 : static_cast<double>(settings_.sync_interval_seconds);
  std::unique_ptr<Store> store;
  try {
    store = std::make_unique<Store>(settings_.db_path, records::StoreOpen::Existing);
  } catch (const std::exception&) {
    // The database cannot be opened now: opened again before the next pass.
  }
  while (!stop_.is_set()) {
    sync_now_.wait_for(interval);
    if (stop_.is_set()) break;
    sync_now_.clear();
    try {
      if (!parts_.account.is_enabled || !parts_.account.sync_once || !parts_.account.is_enabled()) continue;
      // A database deleted or replaced since: the one at the path now is read.
      if (store && store->file_moved()) store.reset();
      if (!store) store = std::make_unique<Store>(settings_.db_path, records::StoreOpen::Existing);
      parts_.account.sync_once(*store);
    } catch (const std::exception&) {
      // The database or the account service failed this pass: it shows
      // nothing, and the next one comes after the interval.
    }
  }
}

// ---- summary -------------------------------------------------------------

void TavrolinTray::start_refresh() {
  launch({"tavrolin-refresh", &TavrolinTray::refresh_main, nullptr,
          [this] { summary_text_.set(summary_unavailable_text(NO_THREAD_FAILURE_KIND)); }});
}

void TavrolinTray::refresh_main() {
  do {
    retry_pending_starts();
    check_engine_lock();
    auto [text, figures] = compute_summary();
    summary_text_.set(text);
    refresh_limits(figures);
    try {
      icon_->set_tooltip(text);
      icon_->rebuild_menu();
    } catch (const std::exception&) {
      // The desktop's tray went away for a moment: the next refresh shows it.
    }
  } while (pause(REFRESH_SECONDS));
}

std::string TavrolinTray::today_summary() { return compute_summary().first; }

std::pair<std::string, std::optional<TodayFigures>> TavrolinTray::compute_summary() {
  try {
    if (!parts_.today_rows) throw std::logic_error("no reporting");
    const TodayFigures figures = today_figures(parts_.today_rows());
    return {tray::with_unpriced(tray::summary_text(figures.sessions, figures.spend, figures.live), figures.unpriced),
            figures};
  } catch (const std::exception&) {
    // The day's rows or the usage tools failed: the line says of which kind.
    return {summary_unavailable_text(failure_kind(std::current_exception())), std::nullopt};
  }
}

// The plan limits have no part in the summary: a failure here leaves the
// summary and the lines shown before as they were.
void TavrolinTray::refresh_limits(const std::optional<TodayFigures>& today) {
  if (!parts_.refresh_limits) return;
  LimitsUpdate update;
  try {
    update = parts_.refresh_limits(today);
  } catch (const std::exception&) {
    return;  // the store or a tool's files failed: the lines shown stay
  }
  if (update.lines.size() > MAX_LIMIT_LINES) update.lines.resize(MAX_LIMIT_LINES);
  {
    std::lock_guard<std::mutex> lock(limit_lines_mutex_);
    limit_lines_ = std::move(update.lines);
  }
  for (const std::string& notice : update.notices) notify(notice);
}

// ---- menu actions --------------------------------------------------------

void TavrolinTray::quit() {
  stop_.set();  // no engine restart, no further retry or refresh
  sync_now_.set();
  if (parts_.cancel_tool_runs) {
    parts_.cancel_tool_runs();  // their rows stay "pending" for the next start
  }
  std::shared_ptr<TrayEngine> engine;
  {
    std::lock_guard<std::mutex> lock(engine_mutex_);
    engine = engine_;
  }
  if (engine) stop_engine(*engine);
  icon_->stop();
}

void TavrolinTray::open_dashboard() {
  const std::string local = local_dashboard_url(settings_.dashboard_host, settings_.dashboard_port);
  auto open = [this](const std::string& url) {
    try {
      parts_.open_url(url);
    } catch (const std::exception&) {
      // No browser could be started: the menu stays as it was.
    }
  };
  const bool pairing = !settings_.api_base_url.empty() && !settings_.web_base_url.empty() && parts_.account.pair;
  if (!pairing) {
    open(!settings_.web_dashboard_url.empty() ? settings_.web_dashboard_url : local);
    return;
  }
  // Every click starts a new handshake, on a paired machine too: a person
  // signed in goes straight to the hosted dashboard. The handshake's wait
  // counts among the agent's threads, so that quitting waits for it as for
  // the others.
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    ++threads_running_;
  }
  auto done = [this](bool paired) {
    on_paired(paired);
    std::lock_guard<std::mutex> lock(threads_mutex_);
    --threads_running_;
    threads_cv_.notify_all();
  };
  PairingStart start;
  try {
    start = parts_.account.pair(done, &stop_.flag());
  } catch (const std::exception& e) {
    start.error = e.what();  // the account service or the credential store
  }
  if (start.wait.joinable()) {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    threads_.push_back(std::move(start.wait));
  } else {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    --threads_running_;
    threads_cv_.notify_all();
  }
  if (!start.sign_in_url) {
    notify(sign_in_failed_text(start.error));
    open(local);
    return;
  }
  open(*start.sign_in_url);
}

void TavrolinTray::on_paired(bool paired) {
  if (!paired) return;
  sync_now_.set();
  notify(PAIRED_TEXT);
}

std::string TavrolinTray::launch_command() const { return "\"" + parts_.launch_path + "\""; }

bool TavrolinTray::login_enabled() const {
  try {
    return platform::login_item_exists(parts_.login_item_name);
  } catch (const std::exception&) {
    // The login-item store (registry, autostart folder) cannot be read.
    return false;
  }
}

void TavrolinTray::enable_login() {
  if (parts_.launch_path.empty()) return;  // an empty command would start nothing at login
  try {
    platform::set_login_item(parts_.login_item_name, launch_command());
  } catch (const std::exception&) {
    // The login-item store cannot be written: the check mark shows it.
  }
}

void TavrolinTray::disable_login() {
  try {
    platform::remove_login_item(parts_.login_item_name);
  } catch (const std::exception&) {
    // The login-item store cannot be written: the check mark shows it.
  }
}

void TavrolinTray::toggle_login() {
  if (login_enabled())
    disable_login();
  else
    enable_login();
}

bool TavrolinTray::notify(const std::string& message) {
  try {
    return icon_->notify(NOTIFICATION_TITLE, message);
  } catch (const std::exception&) {
    // No notification service on this desktop.
    return false;
  }
}

}  // namespace tavrolin::app
