// Two agents in one process with the real lock, sockets, dashboard, engine
// and registry; only the icon is a recording one and the retry pauses are
// shortened.
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

#include "app/agent_parts.h"
#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/single_instance.h"
#include "platform/socket.h"
#include "platform/thread_name.h"
#include "recording_tray.h"
#include "app/supervisor.h"
#include "support/http_get.h"

namespace tavrolin::app {
namespace {

using test::wait_until;
using test::free_port;

int http_status(std::uint16_t port, const std::string& path) { return test::http_get(port, path, "127.0.0.1").status; }

struct Agent {
  std::shared_ptr<test::TrayRecord> record = std::make_shared<test::TrayRecord>();
  std::unique_ptr<TavrolinTray> tray;
  std::thread loop;
  std::mutex mutex;
  std::vector<double> dashboard_waits;

  void start(const std::shared_ptr<const Settings>& settings, const std::string& lock_name) {
    prepare_data_dir(*settings);  // as the agent's start does: the lock file lives there
    TrayParts parts = default_tray_parts(settings);
    parts.make_icon = [this](platform::TrayIconSetup setup) {
      return std::make_unique<test::RecordingTray>(std::move(setup), record);
    };
    parts.acquire_lock = [place = platform::InstanceLockPlace{lock_name, engine_lock_path(*settings)}] {
      return platform::try_acquire_instance_lock(place);
    };
    parts.pause = [this](double seconds, const StopSignal& stop) {
      if (test::same_thread_name(platform::current_thread_name(), "tavrolin-dashboard")) {
        std::lock_guard<std::mutex> lock(mutex);
        dashboard_waits.push_back(seconds);
      }
      return !stop.wait_for(seconds / 100);
    };
    tray = std::make_unique<TavrolinTray>(*settings, std::move(parts));
    loop = std::thread([this] { tray->run(); });
  }
  std::size_t waits() {
    std::lock_guard<std::mutex> lock(mutex);
    return dashboard_waits.size();
  }
  // The loop runs: the engine's status is set by then.
  bool running() {
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->running;
  }
  void quit() {
    if (!loop.joinable()) return;
    record->click("Quit Tavrolin");
    loop.join();
  }
  ~Agent() { quit(); }
};

TEST(TwoAgents, SecondRunsWithoutEngineRetriesThePortAndTakesItOverWhenTheFirstQuits) {
  test::TempHome home;
  const std::uint16_t port = free_port();
  const std::string port_text = std::to_string(port);
  auto settings = std::make_shared<const Settings>(
      home.settings({{"TAVROLIN_DASHBOARD_PORT", port_text}, {"TAVROLIN_POLL_INTERVAL", "0.5"}}));
  const std::string lock_name =
      "Global\\ai.tavrolin.engine.lock.test-" + std::to_string(std::random_device{}());

  Agent first;
  first.start(settings, lock_name);
  ASSERT_TRUE(wait_until([&] { return first.running() && http_status(port, "/") == 200; }));
  // The engine's thread sets its status on its own; nothing orders it with the dashboard's.
  EXPECT_TRUE(wait_until([&] { return first.tray->engine_status_text() == "Detection: running"; }))
      << first.tray->engine_status_text();
  EXPECT_EQ(first.tray->dashboard_text(), "Local data: 127.0.0.1:" + port_text);
  // A day without rows, read through the real reporting and store (a refresh
  // before the engine made the database reads none: the summary never makes one).
  EXPECT_TRUE(wait_until([&] { return first.tray->summary_text() == "Today: 0 sessions - $0.00"; }))
      << first.tray->summary_text();

  Agent second;
  second.start(settings, lock_name);
  // One data folder, one engine: the named mutex on Windows, the lock file elsewhere.
  const std::string second_engine = "Detection: running elsewhere";
  ASSERT_TRUE(wait_until([&] { return second.running() && second.waits() >= 5; }));
  EXPECT_TRUE(wait_until([&] { return second.tray->engine_status_text() == second_engine; }))
      << second.tray->engine_status_text();
  // Each try shows the address again until its bind fails: between tries the line says busy.
  EXPECT_TRUE(wait_until([&] { return second.tray->dashboard_text() == "Local data: port " + port_text + " busy, retrying"; }))
      << second.tray->dashboard_text();
  {
    std::lock_guard<std::mutex> lock(second.mutex);
    EXPECT_EQ(std::vector<double>(second.dashboard_waits.begin(), second.dashboard_waits.begin() + 5),
              (std::vector<double>{2, 4, 8, 16, 30}));
  }

  first.quit();
  ASSERT_TRUE(first.tray->wind_down(120));  // its listener is closed now
  ASSERT_TRUE(wait_until([&] { return second.tray->dashboard_text() == "Local data: 127.0.0.1:" + port_text; }));
  ASSERT_TRUE(wait_until([&] { return http_status(port, "/") == 200; }));
  const std::size_t failed_attempts = second.waits();
  EXPECT_EQ(http_status(port, "/nothing-here"), 404);
  EXPECT_EQ(second.waits(), failed_attempts);  // up and serving: no further retry
  // The lock is tried only at start: the second agent never takes over detection.
  EXPECT_EQ(second.tray->engine_status_text(), second_engine);
  EXPECT_FALSE(second.tray->holds_engine_lock());
}

}  // namespace
}  // namespace tavrolin::app
