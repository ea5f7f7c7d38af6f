// The built agent killed outright (SIGKILL) at random moments while tool
// processes start and end beside it: the database stays whole, nothing it
// had committed is lost, no start event is ever without its session row, and
// the next start closes every row whose process is gone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "agent_process.h"
#include "app_test_support.h"
#include "platform/environment.h"
#include "platform/socket.h"
#include "platform/tray.h"
#include "support/wait.h"
#include "tavrolin/records/store.h"
#include "tavrolin/util/fs.h"

namespace tavrolin {
namespace {

using test::AgentProcess;
using test::wait_until;
using test::agent_path;
using test::free_port;

// Whether the database at `db_path` has its session tables yet (false while it
// is not there or is being set up).
bool has_session_tables(const std::string& db_path) {
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 30000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('sessions', 'raw_events')", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      found = sqlite3_column_int(st, 0) == 2;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return found;
}

// The first column of every row of `sql` as text, through a connection of our own.
std::vector<std::string> column(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << db_path;
    sqlite3_close(db);
    return out;
  }
  sqlite3_busy_timeout(db, 30000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
  } else {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      const auto* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << ": " << sql;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Starts and ends Claude Code stand-ins at random until stopped.
class ToolChurn {
 public:
  ToolChurn(std::string program, std::map<std::string, std::string> env, unsigned seed)
      : program_(std::move(program)), env_(std::move(env)), gen_(seed), thread_([this] { loop(); }) {}
  ~ToolChurn() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    tools_.clear();  // each kills its process
  }
  std::set<long> pids_seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tools_.size() < 4 && (tools_.empty() || gen_() % 2 == 0)) {
          auto p = std::make_unique<AgentProcess>(program_, std::vector<std::string>{"--sleep", "900"}, env_);
          if (p->started()) {
            seen_.insert(p->pid());
            tools_.push_back(std::move(p));
          }
        } else if (!tools_.empty()) {
          tools_.erase(tools_.begin() + static_cast<long>(gen_() % tools_.size()));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + gen_() % 250));
    }
  }

  std::string program_;
  std::map<std::string, std::string> env_;
  std::mt19937 gen_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<AgentProcess>> tools_;
  std::set<long> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once the rest is ready
};

constexpr const char* ORPHANED_STARTS =
    "SELECT e.id FROM raw_events e WHERE e.event = 'session_started' AND NOT EXISTS ("
    "SELECT 1 FROM sessions s WHERE s.tool = e.tool AND s.pid = json_extract(e.metadata_json, '$.pid') "
    "AND s.started_at = e.timestamp)";
constexpr const char* ORPHANED_ENDS =
    "SELECT e.id FROM raw_events e WHERE e.event = 'session_ended' AND NOT EXISTS ("
    "SELECT 1 FROM sessions s WHERE s.tool = e.tool AND s.pid = json_extract(e.metadata_json, '$.pid') "
    "AND s.ended_at = e.timestamp)";

TEST(AgentCrash, KilledAtRandomMomentsItLosesNothingAndOrphansNoEvent) {
  // On Windows the engine lock is one machine-wide mutex, which the agents of
  // the tests beside this one would take.
  if (platform::is_windows()) GTEST_SKIP() << "the lock is the machine-wide mutex there, shared with other tests";
  test::TempHome home;
  const std::string ext = platform::is_windows() ? ".exe" : "";
  std::filesystem::create_directories(home.path() / "claude-code");
  const auto tool = home.path() / "claude-code" / ("claude" + ext);
  std::filesystem::copy_file(std::string(TAVROLIN_TEST_HELPER_DIR) + "/fake_tool" + ext, tool);
  const std::string db = util::path_to_utf8(home.path() / ".tavrolin" / "tavrolin.db");
  const std::map<std::string, std::string> env = {
      {"HOME", home.str()},
      {"USERPROFILE", home.str()},
      {"TAVROLIN_POLL_INTERVAL", "0.1"},
      {"TAVROLIN_NPX_BIN", util::path_to_utf8(home.path() / "no-npx")},
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  ToolChurn churn(util::path_to_utf8(tool), env, seed + 1);

  std::set<std::string> events, rows;  // ids seen committed before the last kill
  int kills = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto agent_env = env;
    agent_env["TAVROLIN_DASHBOARD_PORT"] = std::to_string(free_port());
    AgentProcess agent(agent_path(), {}, agent_env);
    ASSERT_TRUE(agent.started());
    // Once it writes and has its tables (a kill before that leaves a database
    // with nothing in it yet, which the next start sets up), at a random
    // moment of its work.
    ASSERT_TRUE(wait_until([&] { return (util::is_file(db + "-wal") && has_session_tables(db)) || !agent.running(); },
                           std::chrono::seconds(60)));
    ASSERT_TRUE(agent.running()) << "ended with " << agent.wait(0).value_or(-1);
    std::this_thread::sleep_for(std::chrono::milliseconds(gen() % 2500));
    agent.kill();
    ASSERT_TRUE(agent.wait(60).has_value());
    ++kills;

    EXPECT_EQ(column(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto now_events = column(db, "SELECT id FROM raw_events");
    const auto now_rows = column(db, "SELECT id FROM sessions");
    const std::set<std::string> ev(now_events.begin(), now_events.end()), rw(now_rows.begin(), now_rows.end());
    for (const auto& id : events) EXPECT_TRUE(ev.count(id)) << "event " << id << " lost";
    for (const auto& id : rows) EXPECT_TRUE(rw.count(id)) << "row " << id << " lost";
    events = ev;
    rows = rw;
    EXPECT_EQ(column(db, ORPHANED_STARTS), std::vector<std::string>{});
    EXPECT_EQ(column(db, ORPHANED_ENDS), std::vector<std::string>{});
  }
  churn.stop();
  ASSERT_EQ(kills, 20);
  std::printf("%d kills, %zu events, %zu rows, %zu tool processes\n", kills, events.size(), rows.size(),
              churn.pids_seen().size());
  EXPECT_FALSE(column(db, "SELECT id FROM raw_events WHERE event = 'session_started'").empty());

  // Every stand-in has ended: the next start closes every row of theirs left open.
  const std::set<long> ours = churn.pids_seen();
  auto open_rows_of_ours = [&] {
    std::size_t n = 0;
    try {
      for (const Row& r : Store(db).get_open_sessions())
        if (r.get_text("tool") == std::optional<std::string>("Claude Code") && ours.count(static_cast<long>(r.get_int("pid").value_or(-1))))
          ++n;
    } catch (...) {
      return std::size_t{1};
    }
    return n;
  };
  auto agent_env = env;
  agent_env["TAVROLIN_DASHBOARD_PORT"] = std::to_string(free_port());
  AgentProcess agent(agent_path(), {}, agent_env);
  ASSERT_TRUE(agent.started());
  EXPECT_TRUE(wait_until([&] { return open_rows_of_ours() == 0; }, std::chrono::seconds(120)));
  // The rows may all be closed already: quit only once the agent would hear it.
  ASSERT_TRUE(wait_until([&] { return test::handles_quit_signal(agent.pid()); }, std::chrono::seconds(120)));
  ASSERT_TRUE(platform::request_agent_quit(agent.pid()));
  EXPECT_EQ(agent.wait(60), 0);
  EXPECT_EQ(column(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(column(db, ORPHANED_STARTS), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavrolin
