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

// Fills a temporary database and asks for a day's document in two ways: over HTTP from a server on
// its own thread, and by calling the document function directly. The first shows that rows written
// between two requests reach the second answer; the other counts the calls that arrive at a shared
// fetcher. Both tests take their settings from this helper, which hides the environment's
// variables and uses the temporary folder as home.
Settings settings_for(const TempDir& home) {
  SettingsContext ctx = process_settings_context();
  ctx.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.home = util::path_to_utf8(home.path());
  ctx.install_root = TAVROLIN_TEST_SOURCE_DIR;
  ctx.packaged_vendor_dir = util::path_to_utf8(home.path() / "no-vendor");
  return load_settings(ctx);
}

// The row is opened first because the id it returns is what the end time and the figures are
// attached to.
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
  const test::HttpAnswer other = test::http_get(p, "/api/sessions?date=yesterday");
  stop = true;
  server.join();

  for (const std::string& text : {first, second}) {
    for (unsigned char c : text) ASSERT_LT(c, 0x80) << "non-ASCII byte in the day document";
  }
  EXPECT_NE(first.find("caf\\u00e9"), std::string::npos) << first;
  auto a = util::parse_ordered_json(first);
  auto b = util::parse_ordered_json(second);
  ASSERT_TRUE(a && b) << first;
  std::vector<std::string> keys;
  // usage_tool_problem comes only while no usage tool can start (here: no
  // tool folder, and no npx under Wine).
  for (const auto& [k, v] : a->items())
    if (k != "usage_tool_problem") keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"date", "totals", "per_tool", "sessions", "hidden_noise_count", "history"}));
  EXPECT_EQ((*a)["totals"]["session_count"], 1);
  EXPECT_EQ((*a)["hidden_noise_count"], 1);
  EXPECT_EQ((*b)["totals"]["session_count"], 2);
  EXPECT_DOUBLE_EQ((*b)["totals"]["total_cost"].get<double>(), 0.75);
  // A day that is not a date is refused, not shown as an empty day.
  EXPECT_EQ(other.status, 400) << other.whole;
}

// The dashboard of `db` on a free port for the life of the object.
class ServedDatabase {
 public:
  ServedDatabase(const Settings& settings, const std::string& db) {
    hooks_.stop = &stop_;
    hooks_.out = &out_;
    hooks_.on_listening = [this](std::uint16_t p) { port_ = p; };
    Settings served = settings;
    served.db_path = db;
    served.dashboard_host = "127.0.0.1";
    served.dashboard_port = 0;
    thread_ = std::thread([this, served] { run_dashboard(served, Browser::Leave, hooks_); });
    while (port_ == 0) std::this_thread::sleep_for(5ms);
  }
  ~ServedDatabase() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_.load()); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> port_{0};
  std::ostringstream out_;
  DashboardHooks hooks_;
  std::thread thread_;
};

const char* const DATA_ROUTES[] = {"/api/sessions", "/api/running", "/api/range", "/api/sessions.csv", "/api/daily.csv",
                                   "/api/limits"};

// A database that cannot be read gives every route an answer with the
// reason, never a connection closed unanswered; a missing one is never
// created by a reading route.
TEST(DatabaseRoute, EveryRouteAnswersWithTheReasonWhenTheDatabaseCannotBeRead) {
  TempDir home;
  const Settings settings = settings_for(home);
  struct Case {
    const char* name;
    std::string file;      // the database path, relative to home
    std::string contents;  // empty: no file
    const char* reason;
  };
  const Case cases[] = {
      {"corrupt", "broken.db", std::string(4096, '\x5a') + "not a database", "file is not a database"},
      {"missing", "gone/tavrolin.db", "", "unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = home.path() / c.file;
    if (!c.contents.empty()) ASSERT_TRUE(util::write_file(path, c.contents));
    ServedDatabase served(settings, util::path_to_utf8(path));
    for (const char* route : DATA_ROUTES) {
      const test::HttpAnswer answer = test::http_get(served.port(), route);
      EXPECT_EQ(answer.status, 503) << route << ": " << answer.whole;
      EXPECT_NE(answer.body.find(c.reason), std::string::npos) << route << ": " << answer.body;
    }
    EXPECT_EQ(test::http_get(served.port(), "/").status, 200);
    if (c.contents.empty()) {
      EXPECT_FALSE(fs::exists(path));
      EXPECT_FALSE(fs::exists(path.parent_path()));
    }
  }
}

// Every route that takes a day refuses one that is not a date, the day
// document as the range routes do.
TEST(DatabaseRoute, ADayThatIsNotADateIsRefused) {
  TempDir home;
  const Settings settings = settings_for(home);
  const std::string db = util::path_to_utf8(home.path() / "dash.db");
  Store(db).close();
  ServedDatabase served(settings, db);
  for (const char* day : {"abc", "2026-02-30", "9999-99-99", "2026-1-05", "2026-01-05x"}) {
    SCOPED_TRACE(day);
    for (const std::string& target : {"/api/sessions?date=" + std::string(day), "/api/range?since=" + std::string(day),
                                      "/api/sessions.csv?until=" + std::string(day)}) {
      const test::HttpAnswer answer = test::http_get(served.port(), target);
      EXPECT_EQ(answer.status, 400) << target << ": " << answer.whole;
      EXPECT_NE(answer.body.find("is not a date"), std::string::npos) << target << ": " << answer.body;
    }
  }
  // A real day, and none at all (today), are answered.
  EXPECT_EQ(test::http_get(served.port(), "/api/sessions?date=2026-02-28").status, 200);
  EXPECT_EQ(test::http_get(served.port(), "/api/sessions").status, 200);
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
  logs::LogCache cache;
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
