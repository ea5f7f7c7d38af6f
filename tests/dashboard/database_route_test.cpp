// The JSON route on a real database through the reporting code: every request
// reads the file afresh (nothing cached, one Store per request).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/local_time.h"
#include "support/fake_fetcher.h"
#include "support/temp_dir.h"
#include "tavrolin/dashboard/server.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/events.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"
#include "support/http_get.h"

namespace tavrolin::dashboard {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::TempDir;

Settings settings_for(const TempDir& home) {
  SettingsContext ctx = process_settings_context();
  ctx.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.home = util::path_to_utf8(home.path());
  ctx.install_root = TAVROLIN_TEST_SOURCE_DIR;
  ctx.packaged_vendor_dir = util::path_to_utf8(home.path() / "no-vendor");
  return load_settings(ctx);
}

void add_closed_row(Store& store, const std::string& tool, std::int64_t pid, const std::string& start,
                    const std::string& end, const ColumnValues& figures) {
  Event ev{.tool = tool, .metadata = util::Json{{"pid", pid}, {"terminal", "iTerm"}}, .timestamp = start};
  std::int64_t id = store.open_session(ev);
  store.close_session(id, end);
  store.update_enrichment(id, figures);
}

std::string fetch(std::uint16_t port, const std::string& target) { return test::http_get(port, target).body; }

TEST(DatabaseRoute, EachRequestReadsTheDatabaseAfresh) {
  TempDir home;
  Settings settings = settings_for(home);
  std::string db = util::path_to_utf8(home.path() / "dash.db");
  {
    Store store(db);
    add_closed_row(store, "Gemini CLI", 11, "2024-03-05T12:00:00+00:00", "2024-03-05T12:10:00+00:00",
                   {{"tokens_total", std::int64_t{100}}, {"cost_usd", 0.25}, {"enrichment_status", "matched"},
                    {"repo", "/src/caf\xC3\xA9"}});
    add_closed_row(store, "Gemini CLI", 12, "2024-03-05T13:00:00+00:00", "2024-03-05T13:00:05+00:00",
                   {{"enrichment_status", "too_short"}});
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
  auto p = static_cast<std::uint16_t>(port.load());

  std::string first = fetch(p, "/api/sessions?date=2024-03-05");
  {
    Store store(db);  // the engine's writes reach the next request
    add_closed_row(store, "Gemini CLI", 13, "2024-03-05T14:00:00+00:00", "2024-03-05T14:30:00+00:00",
                   {{"tokens_total", std::int64_t{50}}, {"cost_usd", 0.5}, {"enrichment_status", "matched"}});
  }
  std::string second = fetch(p, "/api/sessions?date=2024-03-05");
  std::string other = fetch(p, "/api/sessions?date=yesterday");
  stop = true;
  server.join();

  for (const std::string& text : {first, second}) {
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "non-ASCII byte in the day document";
  }
  EXPECT_NE(first.find("caf\\u00e9"), std::string::npos) << first;
  auto a = util::parse_ordered_json(first);
  auto b = util::parse_ordered_json(second);
  auto y = util::parse_ordered_json(other);
  ASSERT_TRUE(a && b && y) << first;
  std::vector<std::string> keys;
  for (const auto& [k, v] : a->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "totals", "per_tool", "sessions", "hidden_noise_count"}));
  EXPECT_EQ((*a)["totals"]["session_count"], 1);
  EXPECT_EQ((*a)["hidden_noise_count"], 1);
  EXPECT_EQ((*b)["totals"]["session_count"], 2);
  EXPECT_DOUBLE_EQ((*b)["totals"]["total_cost"].get<double>(), 0.75);
  EXPECT_EQ((*y)["date"], "yesterday");
  EXPECT_EQ((*y)["totals"]["session_count"], 0);
  EXPECT_TRUE((*y)["sessions"].empty());
}

TEST(DatabaseRoute, TheCallersSharedFetcherAnswersEveryRequest) {
  // The agent's one answer service stands behind every document: the server
  // runs no usage tool of its own.
  TempDir home;
  Settings settings = settings_for(home);
  std::string db = util::path_to_utf8(home.path() / "dash.db");
  {
    Store store(db);
    store.open_session(Event{.tool = "Claude Code CLI", .metadata = util::Json{{"pid", 21}},
                             .timestamp = util::format_utc_iso(util::now_micros() - 60'000'000)});
  }
  test::FakeFetcher fetcher;
  usage::LogCache cache;
  settings.db_path = db;
  DayDocumentFn document = database_day_document(settings, &cache, &fetcher);
  const std::string today = platform::local_today();
  document(today);
  const std::size_t first = fetcher.call_count();
  EXPECT_GE(first, 1u);
  document(today);
  EXPECT_EQ(fetcher.call_count(), 2 * first);
  for (const auto& call : fetcher.calls()) EXPECT_EQ(call.since, today);
}

}  // namespace
}  // namespace tavrolin::dashboard
