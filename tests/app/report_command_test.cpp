// `tavrolin report` on the built program, against a database the store
// wrote: the figures of the page's range document in every grouping and
// format, bad input refused in one line, nothing written and no database
// made, colour only on a terminal without NO_COLOR.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "app/app_test_support.h"
#include "app/report_command.h"
#include "platform/child_process.h"
#include "platform/local_time.h"
#include "support/fake_fetcher.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/range_document.h"
#include "tavrolin/reporting/sessions_csv.h"
#include "tavrolin/util/json.h"

namespace tavrolin {
namespace {

using test::TempHome;
using util::Json;

// Adds elapsed time to local midnight, in microseconds, and writes the result as UTC. Hour 2 and
// minute 30 give 9,000 seconds, or 9,000,000,000 microseconds. On a day when the clocks change,
// this can differ from the wall clock. The date must be valid, since the result of local_day_start
// is dereferenced unchecked.
std::string local_at(const std::string& date, int hour, int minute = 0) {
  return util::format_utc_iso(*platform::local_day_start(date) + (hour * 3600LL + minute * 60LL) * 1'000'000LL);
}

// A home with a database of a few weeks, written through the store.
class ReportCommand : public ::testing::Test {
 protected:
  // The order matters: db is built from home, so home must be declared first. The day is read once
  // per test, and all expected dates count from it.
  TempHome home;
  std::string db = home.str(".tavrolin/tavrolin.db");
  std::string today = platform::local_today();

  void SetUp() override {
    // The store is local to SetUp, so it is closed before any test starts the program on the same
    // file.
    Store store(db);
    std::int64_t pid = 100;
    for (int k = 20; k >= 0; --k) {
      // Leaves out the days 17, 13, 9, 5 and 1 back, so reports meet days without sessions. The 16
      // days left hold two sessions each, 32 in all.
      if (k % 4 == 1) continue;
      const std::string d = *util::add_days(today, -k);
      for (int run = 0; run < 2; ++run) {
        Event e;
        e.tool = run == 0 ? "Claude Code" : "Aider";
        e.source = "cli";
        e.timestamp = local_at(d, run == 0 ? 1 : 2);
        e.metadata = Json{{"pid", pid++}, {"terminal", "bash"}, {"repo", run == 0 ? "/src/app" : "/src/tool"}};
        const std::int64_t id = store.open_session(e);
        store.close_session(id, local_at(d, run == 0 ? 1 : 2, 30));
        // The parts do not add up to the total on purpose of the arithmetic: for k = 20 and run 0
        // the total is 21000, while the parts are 10500, 5250, 2625 and 1312, together 19687. A
        // report that summed the parts would therefore differ from one that reads the total. Costs
        // are multiples of 0.25, which doubles add without rounding.
        const std::int64_t tokens = 1000 * (k + 1) + run;
        store.update_enrichment(id, {{"enrichment_status", std::string("matched")},
                                     {"tokens_total", tokens},
                                     {"tokens_input", tokens / 2},
                                     {"tokens_output", tokens / 4},
                                     {"tokens_cache_read", tokens / 8},
                                     {"tokens_cache_creation", tokens / 16},
                                     {"models", std::string(run == 0 ? "claude-sonnet-4" : "gpt-5")},
                                     {"cost_usd", 0.25 * (k + 1) + run}});
      }
    }
  }

  // Both home variables point into the temporary home, so the program finds no settings or data of
  // the person running the tests on either platform.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.str()}, {"USERPROFILE", home.str()}, {"TAVROLIN_DB_PATH", db},
            {"TAVROLIN_DASHBOARD_PORT", "1"}};
  }

  platform::ChildResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    platform::ChildRequest request;
    request.argv = {test::agent_path(), "report"};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.timeout_seconds = 120;
    request.env_overrides = env();
    // Assigned after env(), so a test's own value replaces the fixture's, as the missing database
    // path does.
    for (auto& [k, v] : extra) request.env_overrides[k] = v;
    return platform::run_child(request);
  }

  // The page's range document of the same days, as the dashboard builds it.
  Json page_document(const reporting::DayRange& range) {
    // Built inside the test process from the same database file the program reads, which makes it
    // an independent yardstick for the program's output.
    const Settings settings = home.settings({{"TAVROLIN_DB_PATH", db}});
    test::FakeFetcher fetcher;
    const auto detectors =
        detectors::detectors_by_tool(detectors::build_all_detectors(enrichment::process_detector_context(settings)));
    return Json::parse(reporting::range_document_json(settings, fetcher, detectors, range));
  }
};

std::string file_bytes(const std::string& path) {
  return util::read_file(util::path_from_utf8(path)).value_or("<unreadable>");
}

TEST_F(ReportCommand, EveryGroupingAndWindowHasThePagesTotals) {
  // The child process reads the clock for itself. If midnight is less than ten minutes away
  // (600,000,000 microseconds), its "today" could differ from the fixture's, so the test is
  // skipped.
  if (platform::local_date(util::now_micros() + 600'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  const std::string first = *util::add_days(today, -29);
  // Pairs arguments with the range they must mean. --until names the last day included, while
  // DayRange ends on the day after it: --until seven days back goes with an end six days back.
  // Without --since the window covers 30 days, so an end 3 days back starts 32 days back.
  const struct {
    std::vector<std::string> args;
    reporting::DayRange range;
  } windows[] = {
      {{}, *util::parse_day_window(first, *util::add_days(today, 1))},
      {{"--since", *util::add_days(today, -10)}, *util::parse_day_window(*util::add_days(today, -10), *util::add_days(today, 1))},
      {{"--since=" + *util::add_days(today, -14), "--until=" + *util::add_days(today, -7)},
       *util::parse_day_window(*util::add_days(today, -14), *util::add_days(today, -6))},
      {{"--until", *util::add_days(today, -3)}, *util::parse_day_window(*util::add_days(today, -32), *util::add_days(today, -2))},
  };
  for (const auto& w : windows) {
    const Json page = page_document(w.range);
    // Guards the comparisons below, which two empty reports would also pass.
    ASSERT_GT(page["totals"]["session_count"].get<int>(), 0);
    for (const char* grouping : {"daily", "weekly", "monthly", "projects", "models", "tools"}) {
      std::vector<std::string> args = w.args;
      args.insert(args.begin(), grouping);
      args.push_back("--json");
      SCOPED_TRACE(Json(args).dump());
      const auto r = run(args);
      // A failure to run the child is reported in error, apart from the exit code, so it is
      // checked first.
      ASSERT_TRUE(r.error.empty()) << r.error;
      ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
      EXPECT_EQ(r.stderr_text, "");
      const Json doc = Json::parse(r.stdout_text);
      EXPECT_EQ(doc["first_day"], w.range.since_text());
      // The range's end is exclusive and the document's last_day inclusive, hence the step back by
      // one day.
      EXPECT_EQ(doc["last_day"], util::format_date(util::add_days(w.range.until, -1)));
      EXPECT_EQ(doc["grouping"], grouping);
      EXPECT_EQ(doc["totals"]["sessions"], page["totals"]["session_count"]);
      EXPECT_EQ(doc["totals"]["tokens_total"], page["totals"]["total_tokens"]);
      // Exact equality of doubles works here because the seeded costs add without rounding, in
      // whatever order the two sides sum them.
      EXPECT_EQ(doc["totals"]["cost"].get<double>(), page["totals"]["day_total"].get<double>());
      // Each seeded session has one day, project, model and tool, so the rows must add up to the
      // total. A session dropped from its group, or counted in two, would shift this sum.
      std::int64_t sessions = 0;
      for (const Json& row : doc["rows"]) sessions += row["sessions"].get<std::int64_t>();
      EXPECT_EQ(sessions, doc["totals"]["sessions"].get<std::int64_t>());
    }
  }
}

TEST_F(ReportCommand, TheDefaultIsATableOfTheLastThirtyDaysAndCsvIsThePagesExport) {
  // Taken before the first run and compared after the last, so it covers the table and both CSV
  // runs.
  const std::string before = file_bytes(db);
  const auto r = run({});
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  const std::string& out = r.stdout_text;
  // rfind with position 0 can match only at the start, so this asks whether the output begins with
  // the heading.
  EXPECT_EQ(out.rfind("Usage by day, " + *util::add_days(today, -29) + " to " + today, 0), 0u) << out;
  EXPECT_NE(out.find("Sessions"), std::string::npos);
  EXPECT_NE(out.find(today), std::string::npos);
  // The newline ties the word to the start of a line, so a column heading containing it does not
  // count.
  EXPECT_NE(out.find("\nTotal "), std::string::npos);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);  // not a terminal: no colour

  const auto csv = run({"--csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.stderr_text;
  const Settings settings = home.settings({{"TAVROLIN_DB_PATH", db}});
  test::FakeFetcher fetcher;
  const auto detectors =
      detectors::detectors_by_tool(detectors::build_all_detectors(enrichment::process_detector_context(settings)));
  // Plain --csv must equal the page's export of the same 30 days byte for byte; a grouping named
  // beside it gives a table of groups instead, as the next run shows.
  EXPECT_EQ(csv.stdout_text,
            reporting::daily_csv_text(settings, fetcher, detectors, *util::parse_day_window(*util::add_days(today, -29), *util::add_days(today, 1))));
  const auto tools = run({"tools", "--csv"});
  ASSERT_EQ(tools.exit_code, 0) << tools.stderr_text;
  EXPECT_EQ(tools.stdout_text.rfind("tool,sessions,", 0), 0u) << tools.stdout_text;
  EXPECT_NE(tools.stdout_text.find("\r\nClaude Code CLI,"), std::string::npos) << tools.stdout_text;

  EXPECT_EQ(file_bytes(db), before);  // read, never written
}

TEST_F(ReportCommand, ItReadsBesideAWriterHoldingTheDatabase) {
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and the update stays uncommitted while the
  // program runs. The stored costs add up to 106.5; had the report seen the update, 32 sessions at
  // 1000 each would give 32000.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; UPDATE sessions SET cost_usd = 1000;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto r = run({"--json", "--since", *util::add_days(today, -40)});
  // Rolled back and closed before the assertions, so a failing one leaves no open connection
  // behind.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  const Json doc = Json::parse(r.stdout_text);
  EXPECT_GT(doc["totals"]["sessions"].get<int>(), 0);
  EXPECT_LT(doc["totals"]["cost"].get<double>(), 1000.0);  // what was committed, not what is being written
}

TEST_F(ReportCommand, BadInputIsRefusedInOneLineWithStatusTwo) {
  // Covers an unknown grouping, malformed dates, a missing value, options that exclude each other,
  // a reversed window and unknown flags. The window from 2024 to 2026 is well formed and in order,
  // and must be refused too.
  const std::vector<std::vector<std::string>> cases = {
      {"yearly"},
      {"--since", "2026-13-01"},
      {"--until", "yesterday"},
      {"--since=20261201"},
      {"--since"},
      {"--json", "--csv"},
      {"daily", "weekly"},
      {"--since", "2026-12-10", "--until", "2026-12-01"},
      {"--since", "2024-01-01", "--until", "2026-01-01"},
      {"--frobnicate"},
      {"-j"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(Json(args).dump());
    const auto r = run(args);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stdout_text, "");
    // The line ending is stripped first, with its carriage return on Windows; a newline still
    // found after that means a second line.
    std::string err = r.stderr_text;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    EXPECT_EQ(err.rfind("tavrolin report: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}

TEST_F(ReportCommand, WithoutADatabaseItSaysSoAndMakesNone) {
  const std::string missing = home.str("elsewhere/tavrolin.db");
  const auto r = run({}, {{"TAVROLIN_DB_PATH", missing}});
  ASSERT_TRUE(r.error.empty()) << r.error;
  // Status 1 tells a missing database apart from bad arguments, which give 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_NE(r.stderr_text.find("no database at"), std::string::npos) << r.stderr_text;
  // Even the parent folder must not appear, so the report may not prepare a path the way a writer
  // would.
  EXPECT_FALSE(util::is_directory(home.path() / "elsewhere"));
}

// An empty NO_COLOR counts as not set, so {true, ""} still gives colour, and without a terminal
// the answer is no whatever the variable says.
TEST(ReportColour, OnlyOnATerminalAndNeverWithNoColor) {
  const struct {
    bool terminal;
    std::optional<std::string> no_color;
    bool colour;
  } cases[] = {
      {true, std::nullopt, true}, {true, "1", false}, {true, "", true},
      {false, std::nullopt, false}, {false, "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::report_in_colour(c.terminal, c.no_color), c.colour);
}

#ifndef _WIN32
// The program's output on a terminal of its own (a pseudo-terminal).
std::string on_a_terminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  // execve replaces the whole environment, so it is assembled here. Inherited entries that env
  // overrides are left out to avoid duplicates, and an inherited NO_COLOR is dropped so that the
  // shell running the tests cannot decide the result.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name) && name != "NO_COLOR") env_text.push_back(entry);
  }
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // These pointers refer to the strings' own buffers, so env_text must be complete before this
  // point: growing it later could move the strings. Both lists end in a null pointer, as execve
  // requires.
  std::vector<char*> envp, args;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  int terminal = -1;
  // The child gets the new terminal as its input, output and error stream, so the returned text
  // holds both output streams.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return "<forkpty failed>";
  if (pid == 0) {
    execve(args[0], args.data(), envp.data());
    // Reached only if execve failed. _exit ends the child without running the exit handlers or
    // flushing the buffers it shares with the test process by copy.
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    // The output is drained before waitpid, because a child blocked on a full terminal buffer
    // would never end.
    const ssize_t n = read(terminal, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the program has ended
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(terminal);
  return out;
}

TEST_F(ReportCommand, OnATerminalTheTableIsColouredUnlessNoColorIsSet) {
  std::map<std::string, std::string> vars = env();
  const std::string coloured = on_a_terminal({test::agent_path(), "report"}, vars);
  EXPECT_NE(coloured.find("\x1b[1m"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("Total"), std::string::npos) << coloured;
  // The same map is used again with one entry added, so only NO_COLOR differs between the runs.
  // Looking for "Total" as well keeps an empty output from passing as plain.
  vars["NO_COLOR"] = "1";
  const std::string plain = on_a_terminal({test::agent_path(), "report"}, vars);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
  EXPECT_NE(plain.find("Total"), std::string::npos) << plain;
}
#endif

}  // namespace
}  // namespace tavrolin
