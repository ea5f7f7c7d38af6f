#include "tavrolin/detection/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>

#include "detection/support.h"
#include "support/processes.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

namespace tavrolin::detection {

using records::Event;
using records::EventType;
using records::Store;

namespace {

using test::proc;
using test::snapshot_of;
using V = std::vector<std::string>;

// Records what the engine hands to the enrichment seam.
struct RecordingHooks : EngineHooks {
  std::vector<std::int64_t> closed;
  int starts = 0, rounds = 0, stops = 0;
  void after_start() override { ++starts; }
  void finalize_closed_session(std::int64_t id, const Event&) override { closed.push_back(id); }
  void after_round() override { ++rounds; }
  void after_stop() override { ++stops; }
};

class EngineTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  Store store{util::path_to_utf8(dir.path() / "t.db")};
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  Snapshot current;

  std::unique_ptr<DetectionEngine> engine() {
    auto all = detectors::build_all_detectors(test::fake_context(false, "", {}, 9000));
    return std::make_unique<DetectionEngine>(store, detectors::engine_detectors(all), hooks,
                                             [this] { return current; });
  }

  std::int64_t open_row(const std::string& tool, Pid pid, const std::string& started, const std::string& source = "cli") {
    Event e{.tool = tool, .event = EventType::SESSION_STARTED, .source = source,
            .metadata = {{"pid", pid}, {"repo", "/r"}, {"command", "claude"}, {"terminal", "unknown"}},
            .timestamp = started};
    return store.open_session(e);
  }
  std::string status(std::int64_t id) { return store.get_session(id)->get_text("enrichment_status").value_or(""); }
  bool is_open(std::int64_t id) { return store.get_session(id)->is_null("ended_at"); }
};

constexpr double T = 1766000000.0;  // an instant in the past
const std::string T_ISO = util::format_utc_iso(util::Micros(T * 1e6));

TEST_F(EngineTest, ReconcileAdoptsOwnProcessAndClosesItAtItsEnd) {
  const auto id = open_row("Claude Code", 100, T_ISO);
  current = snapshot_of({proc(100, 50, "claude", V{"claude"}, std::nullopt, T + 4.9)});
  auto e = engine();
  e->start();
  EXPECT_EQ(hooks->starts, 1);
  EXPECT_TRUE(e->tick().empty());  // adopted: no second start
  EXPECT_TRUE(is_open(id));
  current = {};
  auto evs = e->tick();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event, EventType::SESSION_ENDED);
  EXPECT_EQ(evs[0].metadata["repo"], "/r");
  EXPECT_FALSE(is_open(id));
  EXPECT_EQ(status(id), "pending");
  EXPECT_EQ(hooks->closed, (std::vector<std::int64_t>{id}));
}

TEST_F(EngineTest, ReconcileClosesLostAndDuplicateRowsAndLeavesBrowserRows) {
  const auto older = open_row("Claude Code", 100, T_ISO);
  const auto newer = open_row("Claude Code", 100, util::format_utc_iso(util::Micros((T + 1) * 1e6)));
  const auto gone1 = open_row("Codex CLI", 200, T_ISO);
  const auto gone2 = open_row("Codex CLI", 200, T_ISO);
  const auto reused = open_row("Gemini CLI", 300, T_ISO);
  const auto no_detector = open_row("Browser AI", 400, T_ISO, "cli");
  const auto not_matching = open_row("Aider", 500, T_ISO);
  const auto bad_start = open_row("Goose", 600, "not a time");
  const auto browser = open_row("chatgpt", 700, T_ISO, "browser");
  current = snapshot_of({proc(100, 50, "claude", {}, std::nullopt, T),
                         proc(300, 50, "gemini", {}, std::nullopt, T + 5.1),
                         proc(400, 50, "x"), proc(500, 50, "bash"), proc(600, 50, "goose"),
                         proc(700, 50, "chrome")});
  auto e = engine();
  const auto before = util::now_micros();
  e->start();
  const auto after = util::now_micros();
  EXPECT_TRUE(is_open(newer));
  EXPECT_EQ(status(older), "duplicate");
  EXPECT_EQ(status(gone1), "lost");
  EXPECT_EQ(status(gone2), "lost");
  EXPECT_EQ(status(reused), "lost");
  EXPECT_EQ(status(no_detector), "lost");
  EXPECT_EQ(status(not_matching), "lost");
  EXPECT_EQ(status(bad_start), "lost");
  EXPECT_TRUE(is_open(browser));
  EXPECT_EQ(status(browser), "pending");
  // A start that does not parse is closed at the reconcile's time with a
  // duration of 0 (it has none to measure), so it is never open again.
  {
    auto row = *store.get_session(bad_start);
    ASSERT_FALSE(row.is_null("ended_at"));
    const auto ended = util::parse_iso(*row.get_text("ended_at"));
    ASSERT_TRUE(ended);
    EXPECT_GE(*ended, before);
    EXPECT_LE(*ended, after);
    EXPECT_EQ(row.get_real("duration_seconds"), 0.0);
  }
  for (auto id : {older, gone1, reused}) {
    auto row = *store.get_session(id);
    EXPECT_FALSE(row.is_null("ended_at"));
    EXPECT_TRUE(row.is_null("enrichment_source"));
    EXPECT_FALSE(row.is_null("enriched_at"));
  }
  // Closed by the reconcile, not by an event: nothing goes to the seam.
  EXPECT_TRUE(hooks->closed.empty());
  // The live processes behind rows closed as lost are new sessions now.
  std::vector<std::string> tools;
  for (const auto& ev : e->tick()) tools.push_back(ev.tool + ":" + std::string(records::to_string(ev.event)));
  EXPECT_EQ(tools, (V{"Gemini CLI:session_started", "Goose:session_started"}));
}

TEST_F(EngineTest, TickOrderRawLogAndUnmatchedEnd) {
  auto e = engine();
  e->start();
  current = snapshot_of({proc(100, 50, "claude", V{"claude"}, std::nullopt, T)});
  ASSERT_EQ(e->tick().size(), 1u);
  current = snapshot_of({proc(200, 50, "claude", {}, std::nullopt, T + 10),
                         proc(201, 50, "claude", {}, std::nullopt, T + 11)});
  auto evs = e->tick();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[2].event, EventType::SESSION_ENDED);
  ASSERT_EQ(hooks->closed.size(), 1u);
  auto open = store.get_open_sessions();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].get_int("pid"), 201);
  auto closed = *store.get_session(hooks->closed[0]);
  EXPECT_EQ(closed.get_int("pid"), 100);
  EXPECT_EQ(closed.get_text("started_at"), T_ISO);

  // An end whose row is gone: logged, nothing closed, no seam call.
  const auto closed_before = hooks->closed.size();
  SessionAggregator agg(store);
  Event end{.tool = "Claude Code", .event = EventType::SESSION_ENDED, .metadata = {{"pid", 999}}};
  EXPECT_EQ(agg.handle(end), std::nullopt);
  Event no_pid{.tool = "Claude Code", .event = EventType::SESSION_ENDED};
  EXPECT_EQ(agg.handle(no_pid), std::nullopt);
  EXPECT_EQ(hooks->closed.size(), closed_before);
  EXPECT_EQ(store.get_open_sessions().size(), 2u);
}

// Runs one statement on the file through a connection of our own; the first column of the first row.
std::string sql_on(const util::fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(util::path_to_utf8(file).c_str(), &db), SQLITE_OK);
  std::string out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
  else if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// An event and the row change it causes are one write: when the row change
// fails (here a trigger refuses it, as a kill or a full disk would cut it
// short), the event is not left behind without its row, at a start or an end.
// A refusal of the event itself is not waited on: it would hold every later
// event behind it.
TEST_F(EngineTest, AnEventIsNeverStoredWithoutTheRowChangeItCauses) {
  const auto db = dir.path() / "t.db";
  auto count = [&](const char* what) {
    return sql_on(db, std::string("SELECT count(*) FROM raw_events WHERE event = '") + what + "'");
  };
  sql_on(db, "CREATE TRIGGER refuse_open BEFORE INSERT ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto e = engine();
  current = snapshot_of({proc(100, 50, "claude", V{"claude"}, std::nullopt, T)});
  EXPECT_NO_THROW(e->tick());
  EXPECT_EQ(e->waiting_events(), 0u);
  EXPECT_EQ(count("session_started"), "0");
  EXPECT_TRUE(store.get_open_sessions().empty());

  sql_on(db, "DROP TRIGGER refuse_open");
  e = engine();
  ASSERT_EQ(e->tick().size(), 1u);
  EXPECT_EQ(count("session_started"), "1");
  ASSERT_EQ(store.get_open_sessions().size(), 1u);

  sql_on(db, "CREATE TRIGGER refuse_close BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  current = {};
  EXPECT_NO_THROW(e->tick());
  EXPECT_EQ(count("session_ended"), "0");
  EXPECT_EQ(store.get_open_sessions().size(), 1u);
  EXPECT_TRUE(hooks->closed.empty());
}

TEST_F(EngineTest, RunForeverStopsOnRequestFromAnotherThread) {
  auto e = engine();
  current = snapshot_of({proc(100, 50, "claude")});
  std::vector<std::string> seen;
  std::thread loop([&] { e->run_forever([&](const Event& ev) { seen.push_back(ev.tool); }, 0.01); });
  while (true) {
    if (!store.get_open_sessions().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  e->stop();  // returns once the loop has stopped the detectors and hooks
  EXPECT_EQ(hooks->stops, 1);
  loop.join();
  EXPECT_EQ(seen, (V{"Claude Code"}));
  EXPECT_GE(hooks->rounds, 1);
  e->stop();
  EXPECT_EQ(hooks->stops, 1);
  for (const auto& d : e->detectors()) EXPECT_FALSE(d->health());
}

TEST_F(EngineTest, RunForeverStopsAndRethrowsOnFailure) {
  struct Failing : RecordingHooks {
    void after_round() override { throw std::runtime_error("boom"); }
  };
  auto failing = std::make_shared<Failing>();
  hooks = failing;
  auto e = engine();
  EXPECT_THROW(e->run_forever(nullptr, 0.0), std::runtime_error);
  EXPECT_EQ(failing->stops, 1);
}

// A detector outside the process table that also hands over usage updates,
// as the browser spool does.
class FakeSpool : public detectors::BaseDetector {
 public:
  FakeSpool() : BaseDetector({.tool_name = "Browser AI", .source = "browser"}, unsigned(detectors::Capability::DrainUsageUpdates)) {}
  void start() override {}
  void stop() override {}
  bool health() const override { return true; }
  std::vector<Event> emit(const Snapshot&) override { return std::exchange(events, {}); }
  detectors::UsageUpdates drain_usage_updates() override { return std::exchange(updates, {}); }
  std::vector<Event> events;
  detectors::UsageUpdates updates;
};

TEST_F(EngineTest, UsageUpdatesLandOnTheOpenRowAfterTheTicksEvents) {
  auto spool = std::make_shared<FakeSpool>();
  DetectionEngine e(store, {spool}, hooks, [] { return Snapshot{}; });
  e.set_synthetic_pid([](const std::string& ext) -> std::optional<Pid> {
    if (ext == "tab-1") return 4242;
    return 77;
  });
  e.start();
  spool->events.push_back(Event{.tool = "chat", .event = EventType::SESSION_STARTED, .source = "browser",
                                .metadata = {{"pid", 4242}, {"external_id", "tab-1"}}});
  spool->updates = {
      {{"tool", "chat"}, {"external_id", "tab-1"}, {"tokens_total", 1200}, {"enrichment_status", "live"}},
      {{"tool", "chat"}, {"external_id", "tab-2"}, {"tokens_total", 5}},  // no open row
      {{"tool", "chat"}, {"tokens_total", 9}},                            // no external id
      {{"tool", "chat"}, {"external_id", "tab-1"}},                       // nothing left to write
  };
  e.tick();
  auto open = store.get_open_sessions();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].get_int("tokens_total"), 1200);
  EXPECT_EQ(open[0].get_text("enrichment_status"), "live");
}

// Another program holds the write lock: the engine keeps walking the
// process table, keeps what it meets in order and says that it waits; once
// the lock is released the waiting events are written, a session that
// started and ended meanwhile included, with the times they happened.
TEST_F(EngineTest, WhileAWriteWaitsTheWalkGoesOnAndTheEventsAreWrittenLater) {
  struct WaitingHooks : RecordingHooks {
    std::vector<std::string> waits;
    void on_writes_waiting(const std::string& reason, std::size_t kept) override {
      waits.push_back(reason + " " + std::to_string(kept));
    }
  };
  auto waiting = std::make_shared<WaitingHooks>();
  hooks = waiting;
  store.set_busy_timeout(50);
  auto e = engine();
  e->start();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(util::path_to_utf8(dir.path() / "t.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  current = snapshot_of({proc(100, 50, "claude", V{"claude"}, std::nullopt, T)});
  EXPECT_EQ(e->tick().size(), 1u);  // met, not written
  ASSERT_EQ(waiting->waits.size(), 1u);
  EXPECT_EQ(waiting->waits[0], "database is locked 1");
  current = {};
  EXPECT_EQ(e->tick().size(), 1u);  // its end, met while the lock is still held
  EXPECT_EQ(e->waiting_events(), 2u);
  EXPECT_TRUE(store.get_open_sessions().empty());

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(e->tick().empty());
  EXPECT_EQ(e->waiting_events(), 0u);
  EXPECT_EQ(waiting->waits.size(), 2u);
  const auto rows = store.get_sessions_started_between("2000-01-01", "2100-01-01");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get_text("started_at"), T_ISO);
  EXPECT_TRUE(rows[0].get_text("ended_at").has_value());
  EXPECT_EQ(waiting->closed, (std::vector<std::int64_t>{*rows[0].get_int("id")}));
  e->stop();
}

// A database deleted or replaced under the engine: the tick refuses to write
// on to the file no one will read again, and says why.
TEST_F(EngineTest, ATickRefusesToWriteWhenTheDatabaseWasDeletedOrReplaced) {
#ifdef _WIN32
  GTEST_SKIP() << "an open database can be neither deleted nor replaced there";
#else
  const auto path = dir.path() / "t.db";
  for (const char* how : {"deleted", "replaced"}) {
    SCOPED_TRACE(how);
    Store held(util::path_to_utf8(path));
    current = snapshot_of({proc(100, 50, "claude", V{"claude"}, std::nullopt, T)});
    auto all = detectors::build_all_detectors(test::fake_context(false, "", {}, 9000));
    DetectionEngine e(held, detectors::engine_detectors(all), hooks, [this] { return current; });
    e.start();
    ASSERT_EQ(e.tick().size(), 1u);  // the start is written while the file is there
    EXPECT_FALSE(held.file_moved());
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(util::path_to_utf8(path) + suffix);
    if (std::string(how) == "replaced") Store(util::path_to_utf8(path)).close();
    EXPECT_TRUE(held.file_moved());
    current = {};
    try {
      e.tick();
      ADD_FAILURE() << "the end was written to the old file";
    } catch (const records::StoreError& err) {
      EXPECT_STREQ(err.what(), DATABASE_MOVED_TEXT);
    }
    EXPECT_EQ(std::filesystem::exists(path), std::string(how) == "replaced");  // nothing made in its place
    e.stop();
  }
#endif
}

}  // namespace
}  // namespace tavrolin::detection
