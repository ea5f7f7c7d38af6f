// The real engine, made to fail once while a tool session is open: the agent
// builds a new Store and engine after the back-off, and the new engine adopts
// the open row instead of losing the session.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "agent_process.h"
#include "app/agent_parts.h"
#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "platform/thread_name.h"
#include "recording_tray.h"
#include "tavrolin/records/store.h"
#include "app/supervisor.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::app {
namespace {

// Ends a process that is not our child.
bool kill_process(long pid) {
  test::AgentProcess killer(platform::is_windows() ? "C:\\windows\\system32\\taskkill.exe" : "/bin/kill",
                               platform::is_windows() ? std::vector<std::string>{"/F", "/PID", std::to_string(pid)}
                                                      : std::vector<std::string>{"-KILL", std::to_string(pid)},
                               {});
  return killer.wait(30) == 0;
}

std::vector<Row> rows_of(const std::string& db, long pid) {
  try {
    Store store(db);
    std::vector<Row> rows;
    for (Row& r : store.get_sessions_for_date(platform::local_today()))
      if (r.get_int("pid") == std::int64_t{pid}) rows.push_back(std::move(r));
    return rows;
  } catch (...) {
    return {};
  }
}

// A pid no process has (above every Linux pid, odd unlike Windows pids).
constexpr std::int64_t kGonePid = (std::int64_t{1} << 30) + 1;

// Runs the real engine until the tool's row exists, then ends it and fails,
// leaving an open row of a process long gone. The next engine's start-up
// closes that row after the tool's (open rows are taken newest first): the
// test knows from it when the tool's row has been adopted.
class FailsOnceRowIsOpen final : public TrayEngine {
 public:
  FailsOnceRowIsOpen(std::unique_ptr<TrayEngine> inner, std::string db, long pid)
      : inner_(std::move(inner)), db_(std::move(db)), pid_(pid) {}
  void run_forever() override {
    std::thread watcher([this] {
      test::wait_until([this] { return !rows_of(db_, pid_).empty(); }, std::chrono::seconds(60));
      inner_->stop();
    });
    inner_->run_forever();
    watcher.join();
    Store(db_).open_session(
        Event{.tool = "Claude Code", .metadata = {{"pid", kGonePid}}, .timestamp = "2001-01-01T00:00:00+00:00"});
    throw std::runtime_error("engine failed");
  }
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<TrayEngine> inner_;
  std::string db_;
  long pid_;
};

TEST(EngineRestart, FailedEngineIsRebuiltAndItsOpenRowAdopted) {
  test::TempHome home;
  const std::string db = util::path_to_utf8(home.path() / "data" / "tavrolin.db");
  auto settings = std::make_shared<const Settings>(home.settings({{"TAVROLIN_DB_PATH", db},
                                                                  {"TAVROLIN_POLL_INTERVAL", "0.2"},
                                                                  {"TAVROLIN_MIN_ENRICH_DURATION", "100000"}}));
  const std::string ext = platform::is_windows() ? ".exe" : "";
  std::filesystem::create_directories(home.path() / "claude-code");
  const auto tool = home.path() / "claude-code" / ("claude" + ext);
  std::filesystem::copy_file(std::string(TAVROLIN_TEST_HELPER_DIR) + "/fake_tool" + ext, tool);
  // Started detached: the engine leaves its own process's children alone.
  const std::string ext_helper = std::string(TAVROLIN_TEST_HELPER_DIR) + "/detach" + ext;
  const auto pid_file = home.path() / "pid.txt";
  test::AgentProcess launcher(ext_helper, {util::path_to_utf8(tool), "--sleep", "900"}, {},
                                 util::path_to_utf8(pid_file));
  ASSERT_TRUE(launcher.started());
  long claude_pid = 0;
  ASSERT_TRUE(test::wait_until([&] {
    const auto text = util::read_file(pid_file);
    if (!text || text->find('\n') == std::string::npos) return false;
    claude_pid = std::stol(*text);
    return claude_pid > 0;
  }));
  struct Claude {
    long value;
    long pid() const { return value; }
  } claude{claude_pid};
  struct KillAtEnd {
    long pid;
    bool done = false;
    ~KillAtEnd() {
      if (!done) kill_process(pid);
    }
  } kill_at_end{claude_pid};

  TrayParts parts = default_tray_parts(settings);
  auto real_engine = parts.make_engine;
  std::atomic<int> lives{0};
  std::atomic<bool> second_running{false};
  parts.make_engine = [&]() -> std::unique_ptr<TrayEngine> {
    auto inner = real_engine();
    if (lives++ == 0) return std::make_unique<FailsOnceRowIsOpen>(std::move(inner), db, claude.pid());
    second_running = true;
    return inner;
  };
  auto record = std::make_shared<test::TrayRecord>();
  parts.make_icon = [record](platform::TrayIconSetup setup) {
    return std::make_unique<test::RecordingTray>(std::move(setup), record);
  };
  parts.acquire_lock = [] { return std::make_unique<platform::InstanceLock>(); };
  parts.run_dashboard = [](const StopSignal& stop) { stop.wait_for(3600); };
  std::vector<double> engine_waits;
  std::mutex mutex;
  parts.pause = [&](double seconds, const StopSignal& stop) {
    if (test::same_thread_name(platform::current_thread_name(), "tavrolin-engine")) {
      std::lock_guard<std::mutex> lock(mutex);
      engine_waits.push_back(seconds);
    }
    return !stop.wait_for(seconds / 20);
  };

  TavrolinTray agent(*settings, std::move(parts));
  test::LoopThread<TavrolinTray> running(agent);
  ASSERT_TRUE(test::wait_until([&] { return second_running.load(); }, std::chrono::seconds(60)))
      << lives.load() << " engines, " << rows_of(db, claude.pid()).size() << " rows";
  const auto before = rows_of(db, claude.pid());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_FALSE(before[0].get_text("ended_at"));
  // Let the new engine reconcile and poll a few times, then end the tool.
  ASSERT_TRUE(test::wait_until([&] { return !Store(db).find_open_session("Claude Code", kGonePid); }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(kill_process(claude_pid));
  kill_at_end.done = true;
  ASSERT_TRUE(test::wait_until([&] {
    const auto rows = rows_of(db, claude.pid());
    return !rows.empty() && rows.front().get_text("ended_at").has_value();
  }, std::chrono::seconds(60)));
  const auto after = rows_of(db, claude.pid());
  ASSERT_EQ(after.size(), 1u);  // the same row, closed by the new engine: not lost, not opened twice
  EXPECT_EQ(after[0].get_int("id"), before[0].get_int("id"));
  EXPECT_NE(after[0].get_text("enrichment_status"), std::optional<std::string>("lost"));
  EXPECT_EQ(agent.engine_status_text(), "Detection: running");
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(engine_waits, std::vector<double>{2});
  }
}

}  // namespace
}  // namespace tavrolin::app
