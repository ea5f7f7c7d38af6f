// Enriching stored rows: sources in order, statuses, claims, concurrent workers.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "enrichment/test_support.h"
#include "support/fake_detector.h"
#include "support/fake_fetcher.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/records/store.h"

namespace tavrolin::enrichment {
namespace {

using util::Json;

// Each test registers detectors with add(), fills the fake fetcher with usage entries, makes rows
// with row() and runs enrich() on the calling thread, then reads the stored row back with get().
// The store is a real one on a temporary database, so the assertions see what was written and not
// what was returned. The lock set is shared by all enrichments of a test, which the concurrent
// test depends on.
class EnrichSession : public ::testing::Test {
 protected:
  test::TempDir home;
  // Members are initialised in declaration order: settings needs the folder above and the store
  // needs the settings' database path, so these three lines must keep their order. Destruction
  // runs in reverse, so the store goes before its folder does.
  Settings settings = test::temp_settings(home.path());
  Store store{settings.db_path};
  test::FakeFetcher fetcher;
  ClaimLocks locks;
  detectors::DetectorsByTool detectors;
  std::int64_t next_pid = 100;

  // The move happens inside the assignment, after the key has been read from `d`. A second
  // detector with the same tool name replaces the first.
  void add(detectors::DetectorPtr d) { detectors[d->tool_name] = std::move(d); }

  // Opens the row through a SESSION_STARTED event and closes it only if `ended` is given. Every
  // row gets a pid of its own, so two rows with the same tool, folder and start remain two
  // sessions.
  std::int64_t row(const std::string& tool, const std::string& started, const std::optional<std::string>& ended,
                   Json extra = Json::object()) {
    Json meta = {{"pid", next_pid++}, {"repo", "/home/me/proj"}, {"command", "claude"}};
    // Keys in `extra` win over the defaults: a "terminal" key is added, while a "repo" key would
    // replace the folder.
    meta.update(extra);
    Event ev{.tool = tool, .event = EventType::SESSION_STARTED, .metadata = meta, .timestamp = started};
    const auto id = store.open_session(ev);
    if (ended) store.close_session(id, *ended);
    return id;
  }

  // Passes no release callback; the concurrent test builds its own context because it has to hear
  // of rows that lose their entry.
  void enrich(std::int64_t id) { enrich_session({settings, fetcher, locks}, store, detectors, id); }

  // Dereferences without a check, so the id must be that of a stored row.
  Row get(std::int64_t id) { return *store.get_session(id); }
};

// Puts the whole total on input and zero on the other kinds, so the kinds add up to totalTokens
// whatever total is asked for. The project path is the key form of /home/me/proj, the folder row()
// uses by default.
Json dated(const char* id, const char* first, const char* last, std::int64_t total = 100, double cost = 1.5) {
  return Json{{"sessionId", id},          {"firstActivity", first}, {"lastActivity", last},
              {"projectPath", "-home-me-proj"}, {"inputTokens", total}, {"outputTokens", 0},
              {"cacheReadTokens", 0},     {"cacheCreationTokens", 0}, {"totalTokens", total},
              {"totalCost", cost},        {"modelsUsed", {"model-a"}}};
}

constexpr const char* T0 = "2026-08-10T10:00:00+00:00";
constexpr const char* T1 = "2026-08-10T10:05:00+00:00";

// The two Claude rows differ only in length and fix the limit from both sides: 59 s is too short,
// 60 s is enriched. The entry runs from 10:00:10 to 10:00:50, inside both rows, so a missing match
// cannot explain the difference.
TEST_F(EnrichSession, DurationThresholdAndUnsupportedTools) {
  add(test::fake_detector("Claude Code", "claude"));
  add(test::fake_detector("Aider", std::nullopt));
  fetcher.ccusage["claude"] = {dated("c1", "2026-08-10T10:00:10Z", "2026-08-10T10:00:50Z")};

  const auto short_row = row("Claude Code", T0, "2026-08-10T10:00:59+00:00");
  // A figure stored beforehand shows that too_short leaves the usage columns alone, whereas
  // no_data and error blank them.
  store.update_enrichment(short_row, {{"tokens_total", std::int64_t{5}}});
  const auto minute = row("Claude Code", T0, "2026-08-10T10:01:00+00:00");
  const auto aider = row("Aider", T0, T1);
  const auto unknown = row("Mystery Tool", T0, T1);
  for (auto id : {short_row, minute, aider, unknown}) enrich(id);

  EXPECT_EQ(get(short_row).get_text("enrichment_status"), "too_short");
  EXPECT_EQ(get(short_row).get_int("tokens_total"), 5);  // figures untouched
  EXPECT_TRUE(get(short_row).is_null("enrichment_source"));
  EXPECT_EQ(get(minute).get_text("enrichment_status"), "matched");
  EXPECT_EQ(get(aider).get_text("enrichment_status"), "unsupported");
  EXPECT_EQ(get(unknown).get_text("enrichment_status"), "unsupported");
  EXPECT_EQ(fetcher.call_count(), 1u);  // only the 60 s row ran a usage tool

  enrich(9999);  // no such row: nothing happens
}

TEST_F(EnrichSession, MatchWritesFiguresSourceAndDayWindow) {
  add(test::fake_detector("Claude Code", "claude"));
  Json e = dated("conv-1", "2026-08-10T10:01:00Z", "2026-08-10T10:04:00Z", 1234, 2.5);
  e["messages"] = 7;
  fetcher.ccusage["claude"] = {e};
  const auto id = row("Claude Code", T0, T1);
  enrich(id);
  Row r = get(id);
  EXPECT_EQ(r.get_text("enrichment_status"), "matched");
  EXPECT_EQ(r.get_text("enrichment_source"), "ccusage");
  EXPECT_EQ(r.get_text("enrichment_external_id"), "conv-1");
  EXPECT_EQ(r.get_int("tokens_total"), 1234);
  EXPECT_EQ(r.get_real("cost_usd"), 2.5);
  EXPECT_EQ(r.get_int("messages"), 7);
  EXPECT_EQ(r.get_text("models"), "model-a");
  EXPECT_EQ(r.get_text("repo"), "/home/me/proj");  // a project key does not replace the folder
  EXPECT_TRUE(r.get_text("enriched_at"));
  ASSERT_EQ(fetcher.calls().size(), 1u);
  // The expected window comes from the same helper, so this checks that the fetch gets exactly
  // that window, not how the window is worked out.
  const auto window = figures::session_date_range(T0, std::string_view(T1));
  EXPECT_EQ(fetcher.calls()[0].since, window->since_text());
  EXPECT_EQ(fetcher.calls()[0].until, window->until_text());
}

TEST_F(EnrichSession, SourcesInOrderFailuresOnlyTurnNoDataIntoError) {
  // A local reader that fails, then ccusage that matches.
  add(test::fake_detector("Copilot CLI", "copilot", std::nullopt,
                          [](std::string_view, std::string_view) -> detectors::UsageEntries {
                            // The failure is forgotten once a later source matches; it would show
                            // as "error" only if no source had found anything.
                            throw std::runtime_error("unreadable");
                          }));
  fetcher.ccusage["copilot"] = {dated("cp", "2026-08-10T10:01:00Z", "2026-08-10T10:02:00Z")};
  const auto id = row("Copilot CLI", T0, T1);
  enrich(id);
  EXPECT_EQ(get(id).get_text("enrichment_status"), "matched");
  EXPECT_EQ(get(id).get_text("enrichment_source"), "ccusage");

  // A local reader that matches ends the enrichment: no usage tool runs.
  add(test::fake_detector("Copilot Local", "copilot-x", std::nullopt,
                          [](std::string_view, std::string_view) {
                            // The entry has no activity times, so it cannot be placed within the
                            // row's minutes; that is why the status below is approximate_daily and
                            // not matched.
                            return test::usage_entries({Json{{"sessionId", "loc"}, {"messages", 4},
                                                             {"totalCost", nullptr}}});
                          }));
  const auto local = row("Copilot Local", T0, T1);
  // The first row has already used the fetcher, so the check is on the difference and not on zero.
  const auto before = fetcher.call_count();
  enrich(local);
  EXPECT_EQ(get(local).get_text("enrichment_status"), "approximate_daily");
  EXPECT_EQ(get(local).get_text("enrichment_source"), "local");
  EXPECT_EQ(get(local).get_int("messages"), 4);
  EXPECT_EQ(fetcher.call_count(), before);
}

TEST_F(EnrichSession, NoDataAndErrorBlankTheFigures) {
  add(test::fake_detector("Claude Code", "claude"));
  // This tool has two usage sources, ccusage under "slug-b" and aiusage under "ai-b", so one can
  // fail while the other answers.
  add(test::fake_detector("Both", "slug-b", std::nullopt, nullptr, "ai-b"));
  // Activity begins at 15:00, almost five hours after the row ended at 10:05, so the entry is
  // fetched but does not fit.
  fetcher.ccusage["claude"] = {dated("late", "2026-08-10T15:00:00Z", "2026-08-10T16:00:00Z")};
  const auto no_data = row("Claude Code", T0, T1);
  const auto error = row("Both", T0, T1);
  for (auto id : {no_data, error}) {
    // Fills the columns as an earlier match would have; without this they would be null already
    // and the blanking could not be seen.
    store.update_enrichment(id, {{"enrichment_status", std::string("matched")},
                                 {"enrichment_external_id", std::string("old")},
                                 {"tokens_total", std::int64_t{9}}, {"cost_usd", 1.0},
                                 {"messages", std::int64_t{2}}, {"models", std::string("m")}});
  }
  fetcher.failing = {"slug-b"};  // ccusage fails, aiusage finds nothing
  enrich(no_data);
  enrich(error);
  for (auto [id, status] : {std::pair{no_data, "no_data"}, std::pair{error, "error"}}) {
    Row r = get(id);
    EXPECT_EQ(r.get_text("enrichment_status"), status);
    EXPECT_TRUE(r.is_null("enrichment_source"));
    for (auto col : detail::BLANK_USAGE) EXPECT_TRUE(r.is_null(col)) << status << " " << col;
    EXPECT_EQ(r.get_text("repo"), "/home/me/proj");
  }
  // aiusage still ran after the failed ccusage, and its match would win.
  auto calls = fetcher.calls();
  // One call for the Claude row and two for the other; the failed ccusage call is recorded too,
  // which puts aiusage at index 2.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].tool, "aiusage");
  fetcher.aiusage["ai-b"] = {dated("ai", "2026-08-10T10:01:00Z", "2026-08-10T10:02:00Z")};
  enrich(error);
  EXPECT_EQ(get(error).get_text("enrichment_status"), "matched");
  EXPECT_EQ(get(error).get_text("enrichment_source"), "aiusage");
}

TEST_F(EnrichSession, ClaimsKeepOneEntryPerRowAndRefreshReclaimsItsOwn) {
  add(test::fake_detector("Claude Code", "claude"));
  // X lies wholly inside the rows' five minutes, while Y shares only their first 30 seconds. Both
  // rows therefore prefer X, and the second one falls back to Y because X is taken.
  fetcher.ccusage["claude"] = {dated("X", "2026-08-10T10:01:00Z", "2026-08-10T10:04:00Z"),
                               dated("Y", "2026-08-10T09:00:00Z", "2026-08-10T10:00:30Z")};
  const auto a = row("Claude Code", T0, T1);
  const auto b = row("Claude Code", T0, T1);
  enrich(a);
  enrich(b);
  EXPECT_EQ(get(a).get_text("enrichment_external_id"), "X");
  EXPECT_EQ(get(b).get_text("enrichment_external_id"), "Y");
  // If the row's own claim counted against it, X and Y would both look held and this refresh would
  // end in no_data.
  enrich(a);  // a refresh finds its own entry again
  EXPECT_EQ(get(a).get_text("enrichment_external_id"), "X");
  // A third row: both entries are held, the result is no_data.
  const auto c = row("Claude Code", T0, T1);
  enrich(c);
  EXPECT_EQ(get(c).get_text("enrichment_status"), "no_data");
}

// Two overlapping rows of one tool enriched at the same moment on two threads
// both prefer entry X; whichever matches second must see the first's claim.
TEST_F(EnrichSession, ConcurrentRowsOfOneToolNeverShareAnEntry) {
  add(test::fake_detector("Claude Code", "claude"));
  fetcher.ccusage["claude"] = {dated("X", "2026-08-10T10:01:00Z", "2026-08-10T10:04:00Z"),
                               dated("Y", "2026-08-10T09:00:00Z", "2026-08-10T10:02:00Z")};
  const auto a = row("Claude Code", T0, T1);
  // This row lies inside the other one, 30 seconds shorter at each end. X fits wholly within both,
  // while Y overlaps them by only 120 and 90 seconds.
  const auto b = row("Claude Code", "2026-08-10T10:00:30+00:00", "2026-08-10T10:04:30+00:00");
  test::Rendezvous both(2);
  // The hook runs during the fetch, before any matching, so the two workers meet there and go on
  // to compete for X.
  fetcher.during_fetch = [&] { both.arrive(); };
  for (int round = 0; round < 40; ++round) {
    for (auto id : {a, b}) {
      // Clears the claims of the previous round; otherwise they would settle the outcome and only
      // the first round would be a race.
      store.update_enrichment(id, {{"enrichment_status", std::string("pending")},
                                   {"enrichment_external_id", null_value()}});
    }
    // The earlier row keeps X: a row that took it first gives it up, and is
    // enriched again, as the scheduler does.
    std::mutex released_mutex;
    std::vector<std::int64_t> released;
    auto enrich_noting = [&](std::int64_t id) {
      // The callback can be called from either worker thread, hence the mutex around the shared
      // list.
      enrich_session({settings, fetcher, locks, [&](std::int64_t r) {
                        std::lock_guard<std::mutex> lock(released_mutex);
                        released.push_back(r);
                      }},
                     store, detectors, id);
    };
    std::thread t1([&] { enrich_noting(a); });
    std::thread t2([&] { enrich_noting(b); });
    t1.join();
    t2.join();
    // Both threads have been joined, so the list needs no lock here. If the later row took X
    // first, it is listed as released and now finds Y.
    for (auto id : released) enrich(id);
    auto ea = get(a).get_text("enrichment_external_id");
    auto eb = get(b).get_text("enrichment_external_id");
    ASSERT_TRUE(ea && eb) << "round " << round;
    ASSERT_NE(*ea, *eb) << "round " << round;
    ASSERT_EQ(*ea, "X") << "round " << round;
  }
}

TEST_F(EnrichSession, SurfaceFilterKeepsDesktopConversationsFromTerminalRows) {
  add(test::fake_detector("Claude Code", "claude"));
  // The log's file name is the entry's id, which is how the entry is tied to the "claude-desktop"
  // entrypoint written in the log.
  test::write_text(home.path() / "claude" / "projects" / "-home-me-proj" / "desk.jsonl",
                   "{\"entrypoint\":\"claude-desktop\"}\n");
  fetcher.ccusage["claude"] = {dated("desk", "2026-08-10T10:01:00Z", "2026-08-10T10:04:00Z")};
  const auto terminal = row("Claude Code", T0, T1, {{"terminal", "Windows Terminal"}});
  const auto in_app = row("Claude Code", T0, T1, {{"terminal", "Claude Desktop"}});
  // The terminal row goes first, while nobody holds the entry, so its no_data can come only from
  // the surface filter and not from a claim.
  enrich(terminal);
  enrich(in_app);
  EXPECT_EQ(get(terminal).get_text("enrichment_status"), "no_data");
  EXPECT_EQ(get(in_app).get_text("enrichment_external_id"), "desk");
}

}  // namespace
}  // namespace tavrolin::enrichment
