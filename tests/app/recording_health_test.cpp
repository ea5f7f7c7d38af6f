// The agent's real parts in one process, the engine unable to use its
// database: the tray and the page both say so while the engine retries, and
// both clear once an engine has recorded a round. Only the icon is a
// recording one, the lock a private one and the retry pauses shortened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/agent_parts.h"
#include "app_test_support.h"
#include "platform/socket.h"
#include "recording_tray.h"
#include "app/supervisor.h"
#include "tavrolin/util/fs.h"
#include "support/http_get.h"

namespace tavrolin::app {
namespace {

using test::free_port;
using test::wait_until;

// The status code and body of GET `path`, or 0 when nothing answered.
std::pair<int, std::string> get(std::uint16_t port, const std::string& path) {
  test::HttpAnswer a = test::http_get(port, path, "127.0.0.1");
  return {a.status, a.body};
}

TEST(RecordingHealth, AnEngineThatCannotUseItsDatabaseShowsInTheTrayAndOnThePageUntilARoundIsRecorded) {
  test::TempHome home;
  // The database's folder is a file: no engine can open its Store.
  const auto blocker = home.path() / "data";
  std::ofstream(blocker) << "not a folder";
  const std::uint16_t port = free_port();
  auto settings = std::make_shared<const Settings>(
      home.settings({{"TAVROLIN_DB_PATH", util::path_to_utf8(blocker / "tavrolin.db")},
                     {"TAVROLIN_DASHBOARD_PORT", std::to_string(port)},
                     {"TAVROLIN_POLL_INTERVAL", "0.2"},
                     {"TAVROLIN_NPX_BIN", util::path_to_utf8(home.path() / "no-npx")}}));
  TrayParts parts = default_tray_parts(settings);
  auto record = std::make_shared<test::TrayRecord>();
  parts.make_icon = [record](platform::TrayIconSetup setup) {
    return std::make_unique<test::RecordingTray>(std::move(setup), record);
  };
  parts.acquire_lock = [] { return std::make_unique<platform::InstanceLock>(); };
  parts.pause = [](double seconds, const StopSignal& stop) { return !stop.wait_for(seconds / 20); };
  TavrolinTray agent(*settings, std::move(parts));
  test::LoopThread<TavrolinTray> running(agent);

  std::pair<int, std::string> answer;
  auto day_document = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return answer = get(port, "/api/sessions");
  };
  ASSERT_TRUE(wait_until([&] { return day_document().first == 503; }, std::chrono::seconds(120)))
      << answer.first << " " << answer.second;
  // The engine's reason, not only the failed read of the day.
  EXPECT_EQ(answer.second.rfind(R"({"error":"recording failed: unable to open database file)", 0), 0u) << answer.second;
  EXPECT_TRUE(wait_until([&] { return agent.engine_status_text() == "Detection: unavailable (database), retrying"; }))
      << agent.engine_status_text();

  // The folder can be made now: the next engine opens its Store and records.
  std::filesystem::remove(blocker);
  EXPECT_TRUE(wait_until([&] { return day_document().first == 200; }, std::chrono::seconds(120)))
      << answer.first << " " << answer.second;
  EXPECT_TRUE(util::is_file(blocker / "tavrolin.db"));
  EXPECT_TRUE(wait_until([&] { return agent.engine_status_text() == "Detection: running"; }))
      << agent.engine_status_text();
}

}  // namespace
}  // namespace tavrolin::app
