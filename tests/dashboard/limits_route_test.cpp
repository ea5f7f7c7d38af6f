// GET /api/limits on a real database through a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "support/temp_dir.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "support/http_get.h"

namespace tavrolin::dashboard {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Stores two limit readings, serves their database from a second thread and compares three
// requests that differ in Host header or path. The server thread hands over its port through an
// atomic that the test polls before it sends anything. All answers are collected before stop is
// set and the thread joined; the checks come last, because an ASSERT that returned early with the
// thread still joinable would end the process. fetch keeps the whole answer, since the checks read
// the status line and headers too.
std::string fetch(std::uint16_t port, const std::string& target, const std::string& host) {
  return test::http_get(port, target, host).whole;
}

TEST(LimitsRoute, ServesTheStoredWindowsBehindTheHostGuard) {
  TempDir home;
  SettingsContext ctx = process_settings_context();
  // This lookup finds no variable, so settings do not pick up the environment of the test's
  // process through it.
  ctx.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.home = home.str();
  ctx.install_root = TAVROLIN_TEST_SOURCE_DIR;
  Settings settings = load_settings(ctx);
  const std::string db = home.str("limits.db");
  const util::Micros now = util::now_micros();
  // now counts microseconds while the reset time is in whole seconds: this is one hour ahead.
  const std::int64_t reset = now / 1'000'000 + 3600;
  {
    Store store(db);
    store.record_limit_reading({.tool = "codex", .window = "5h", .window_minutes = 300, .used_percent = 12,
                                .resets_at = reset, .observed_at = now - 60'000'000});
    store.record_limit_reading({.tool = "claude", .window = "weekly", .window_minutes = 10080,
                                .used_percent = 41, .resets_at = reset + 86400, .observed_at = now});
  }
  std::atomic<bool> stop{false};
  std::atomic<int> port{0};
  DashboardHooks hooks;
  hooks.stop = &stop;
  std::ostringstream out;
  hooks.out = &out;
  hooks.on_listening = [&](std::uint16_t p) { port = p; };
  settings.db_path = db;
  settings.dashboard_host = "127.0.0.1";
  settings.dashboard_port = 0;
  std::thread server([&] { run_dashboard(settings, Browser::Leave, hooks); });
  while (port == 0) std::this_thread::sleep_for(5ms);
  const auto p = static_cast<std::uint16_t>(port.load());
  // The port in this Host header is a fixed one, not taken from the listener, and the request must
  // still be answered.
  const std::string ok = fetch(p, "/api/limits", "127.0.0.1:8420");
  const std::string evil = fetch(p, "/api/limits", "attacker.example");
  const std::string slash = fetch(p, "/api/limits/", "localhost");
  stop = true;
  server.join();

  ASSERT_EQ(ok.rfind("HTTP/1.0 200", 0), 0u) << ok;
  EXPECT_NE(ok.find("Content-Type: application/json\r\n"), std::string::npos);
  const auto doc = util::parse_json(ok.substr(ok.find("\r\n\r\n") + 4));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)["limits"].size(), 2u);
  // The codex reading was stored first but is expected second, so the order is not that of
  // insertion.
  EXPECT_EQ((*doc)["limits"][0]["tool"], "claude");
  EXPECT_EQ((*doc)["limits"][0]["window"], "weekly");
  EXPECT_EQ((*doc)["limits"][1]["used_percent"], 12.0);
  EXPECT_EQ(evil.rfind("HTTP/1.0 403", 0), 0u) << evil;
  // The path must match exactly: a trailing slash gives 404 even with an accepted host.
  EXPECT_EQ(slash.rfind("HTTP/1.0 404", 0), 0u) << slash;
}

}  // namespace
}  // namespace tavrolin::dashboard
