// The day document end to end: real tool processes seen by the detection
// engine, the real ccusage reading logs in a temporary home, enrichment at
// close, and the document as the dashboard serves it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/child_process.h"
#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/env_lookup.h"
#include "support/processes.h"
#include "support/real_ccusage.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/engine.h"
#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/usage_tools/learned_prices.h"
#include "tavrolin/usage_tools/usage_answers.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::reporting {

using detection::DetectionEngine;
using detection::Pid;
using detection::Snapshot;
using detection::take_snapshot;
using records::Store;

namespace {

using namespace test;
namespace fs = std::filesystem;

// Log timestamps as the tools write them: milliseconds and "Z".
std::string log_time(util::Micros at) {
  // The time is cut to the whole second before formatting, and the first 19 characters,
  // YYYY-MM-DDTHH:MM:SS, leave out whatever the formatter puts after the seconds.
  const std::string whole = util::format_utc_iso(at / 1'000'000 * 1'000'000).substr(0, 19);
  // Adding 1000 and dropping the first digit keeps the leading zeros: 45,600 microseconds into a
  // second gives 45, then 1045, then "045".
  const std::string ms = std::to_string(1000 + at / 1000 % 1000).substr(1);
  return whole + "." + ms + "Z";
}

// Adds one line to a log, making its folders on the first call. The stream closes on return, so
// the line is in the file before a following document is built. Binary mode keeps "\n" from
// becoming "\r\n" on Windows.
void append(const fs::path& file, const std::string& line) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Holds what the tests share: a temporary home with the database and logs, settings that point at
// the real ccusage, and the detectors. Members are destroyed in reverse order, so home outlives
// the runner and the tools that work inside it. Tests get a new instance each, so logs and run
// counts don't carry over.
class DayDocumentEndToEnd : public ::testing::Test {
 protected:
  TempDir home;
  records::Settings settings = settings_in(home);
  std::unique_ptr<test::EnvRunner> runner;
  std::unique_ptr<usage_tools::UsageTools> tools;
  detection::detectors::DetectorList all;
  detection::detectors::DetectorsByTool by_tool;

  // Settings are filled in step by step and must be complete before the tools and detectors are
  // built from them. Without a usable ccusage the skip here also keeps the test body from running.
  void SetUp() override {
    std::string why;
    const auto found = test::real_ccusage_dir(home.path(), why);
    if (!found) GTEST_SKIP() << why;
    const fs::path vendor = *found;
    settings.vendor_root = records::find_vendor_root({util::path_to_utf8(vendor)}, settings.is_windows);
    ASSERT_TRUE(settings.vendor_root);
    settings.node_bin = util::path_to_utf8(vendor / records::node_exe_name(settings.is_windows));
    // Nothing creates this path, so a fall back to npx would fail instead of quietly fetching
    // another ccusage.
    settings.npx_bin = home.str("npx-must-not-run");
    settings.enrichment_subprocess_timeout_seconds = 120;
    // Short enough for a test to wait out, long enough to be tested.
    settings.enrichment_min_duration_seconds = 1;
    // Both HOME and USERPROFILE are set so that the home is found on Unix and on Windows, and the
    // two tool folders lie below it. The tools then count only the logs that a test writes, not
    // those of whoever runs it.
    runner = std::make_unique<test::EnvRunner>(std::map<std::string, std::string>{
        {"HOME", home.str()},
        {"USERPROFILE", home.str()},
        {"CLAUDE_CONFIG_DIR", home.str(".claude")},
        {"CODEX_HOME", home.str(".codex")},
        {"NO_COLOR", "1"}});
    tools = std::make_unique<usage_tools::UsageTools>(settings, *runner);
    detection::detectors::DetectorContext ctx;
    // This is a copy: a later change to the fixture's settings would not reach the detectors.
    ctx.settings = std::make_shared<const records::Settings>(settings);
    ctx.is_windows = settings.is_windows;
    all = detection::detectors::build_all_detectors(ctx);
    // Both forms are kept: tests look up a single detector in the list for the engine, while
    // documents and enrichment take the map.
    by_tool = detection::detectors::detectors_by_tool(all);
  }

  // The direct way to a document: straight through the usage tools, with neither shared answers
  // nor a log cache. The tests below use it as the yardstick for the shared answers.
  Json document() { return Json::parse(day_document_json(settings, *tools, by_tool, "")); }
};

// Each reply is worth 150 tokens, 100 in and 50 out, which the expected totals count on. The
// number n goes into both the message id and the request id; it must differ within a conversation,
// since ccusage counts a repeated pair once.
std::string claude_reply(const std::string& conv, const std::string& cwd, int n, util::Micros at) {
  Json line = {{"type", "assistant"},
               {"sessionId", conv},
               {"timestamp", log_time(at)},
               {"cwd", cwd},
               {"requestId", "req_" + std::to_string(n)},
               {"message",
                {{"id", "msg_" + std::to_string(n)},
                 {"model", "claude-sonnet-4-20250514"},
                 {"usage",
                  {{"input_tokens", 100}, {"output_tokens", 50}, {"cache_creation_input_tokens", 0},
                   {"cache_read_input_tokens", 0}}}}}};
  return line.dump();  // compact, as the tool writes it
}

TEST_F(DayDocumentEndToEnd, OpenClaudeSessionIsLiveThenFinal) {
  // ccusage dates Claude replies in the machine's own zone and ignores TZ, so
  // a zone set for this process alone would put the two on different days.
  if (const char* tz = std::getenv("TZ"); tz && *tz) GTEST_SKIP() << "TZ is set for the test process";
  // The folder must exist before the launch, because the helper is told to change into it.
  const fs::path proj = home.path() / "proj";
  fs::create_directories(proj);
  test::ToolBin bin;
  // "claude-code" on the command line is what the Windows rule looks for.
  auto proc = test::launch_detached({bin.make("claude").string(), "--chdir", proj.string(), "claude-code"});

  auto detector = detection::detectors::find_detector(all, "Claude Code");
  ASSERT_TRUE(detector);
  // The lambda below holds this by reference and the engine calls it on each tick, so it has to be
  // declared before the engine to outlive it.
  const std::int64_t pid = proc.pid;
  // Only our helper is visible to this engine: other tests run tools too.
  auto own_only = [&pid]() {
    Snapshot all_procs = take_snapshot();
    Snapshot mine;
    // Once the process is gone the lookup finds nothing and the snapshot is empty, which is how
    // the engine learns that the session has ended.
    if (auto it = all_procs.find(Pid(pid)); it != all_procs.end()) mine.insert(*it);
    return mine;
  };
  Store store(settings.db_path);
  DetectionEngine engine(store, {detector}, nullptr, own_only);
  engine.start();
  // One tick, one change: the helper's session opens. The single change after the kill is its
  // close.
  ASSERT_EQ(engine.tick().size(), 1u);
  auto open = store.get_open_sessions();
  ASSERT_EQ(open.size(), 1u);
  const std::int64_t id = *open[0].get_int("id");
  // The repo is read back from the stored row rather than taken from proj, because the log's
  // folder and cwd must agree with what the engine recorded, and that could be spelt differently,
  // for example where the temporary folder is a symbolic link.
  const std::string repo = open[0].get_text("repo").value_or("");
  ASSERT_FALSE(repo.empty());

  // The conversation's log gains replies while the program runs.
  const std::string conv = "0b7a6c3e-1111-4222-8333-944445555666";
  // Claude Code keeps a conversation in a folder named after its repo. The same normalising
  // function that the matching code offers builds the name here, so the session and its log can be
  // paired.
  const fs::path log = home.path() / ".claude" / "projects" /
                       util::path_from_utf8(figures::detail::normalize_repo_path(repo, settings.is_windows)) /
                       (conv + ".jsonl");
  // The user line carries no usage, so it adds nothing to the token counts expected below.
  append(log, Json({{"type", "user"}, {"sessionId", conv}, {"entrypoint", "cli"}, {"cwd", repo},
                    {"timestamp", log_time(util::now_micros())}})
                  .dump());
  append(log, claude_reply(conv, repo, 1, util::now_micros()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the minimum age

  Json doc = document();
  ASSERT_EQ(doc["sessions"].size(), 1u) << doc.dump();
  Json row = doc["sessions"][0];
  // The row keeps the number of the stored session, unlike the "conv:" ids in the Codex test
  // below.
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["status"], "live");
  EXPECT_EQ(row["display_status"], "live");
  EXPECT_TRUE(row["is_live"].get<bool>());
  EXPECT_EQ(row["conversation_id"], conv);
  EXPECT_EQ(row["tokens_total"], 150);
  EXPECT_EQ(row["tool"], "Claude Code CLI");
  // While the session is open its cost counts only as live. The final total stays at zero until
  // the close, so the same money is never in both.
  EXPECT_GT(doc["totals"]["live_cost_total"].get<double>(), 0.0);
  EXPECT_EQ(doc["totals"]["total_cost"].get<double>(), 0.0);

  // No wait is needed: the direct path must show the second reply in the very next document, 2 x
  // 150 = 300.
  append(log, claude_reply(conv, repo, 2, util::now_micros()));
  doc = document();
  EXPECT_EQ(doc["sessions"][0]["tokens_total"], 300);
  // Kept for the check after the close. No reply is added from here on, so the final cost has to
  // equal it.
  const double live_cost = doc["totals"]["live_cost_total"].get<double>();

  // The program exits: the row closes, enrichment writes the final figures.
  proc.kill();
  ASSERT_EQ(engine.tick().size(), 1u);
  // The engine is stopped before enrichment writes to the row it has just closed.
  engine.stop();
  enrichment::ClaimLocks locks;
  enrichment::enrich_session({settings, *tools, locks}, store, by_tool, id);

  doc = document();
  ASSERT_EQ(doc["sessions"].size(), 1u);
  row = doc["sessions"][0];
  EXPECT_EQ(row["status"], "matched");
  EXPECT_EQ(row["display_status"], "closed");
  EXPECT_FALSE(row["is_live"].get<bool>());
  EXPECT_EQ(row["tokens_total"], 300);
  EXPECT_FALSE(row["ended_at"].is_null());
  // The cost has moved from the live total to the final one without changing.
  EXPECT_DOUBLE_EQ(doc["totals"]["total_cost"].get<double>(), live_cost);
  EXPECT_EQ(doc["totals"]["live_cost_total"].get<double>(), 0.0);
}

// The same session with the page polling, once through the usage tools
// directly and once through the shared answers (the agent's wiring): the
// documents agree, and the shared answers run the tool only when a log changed
// and the live figures are due.
TEST_F(DayDocumentEndToEnd, PollingThroughTheSharedAnswersRunsTheToolOncePerChange) {
  // Skips for the same reason as the test above. A TZ that is set but empty doesn't count.
  if (const char* tz = std::getenv("TZ"); tz && *tz) GTEST_SKIP() << "TZ is set for the test process";
  const fs::path proj = home.path() / "proj";
  fs::create_directories(proj);
  test::ToolBin bin;
  auto proc = test::launch_detached({bin.make("claude").string(), "--chdir", proj.string(), "claude-code"});
  auto detector = detection::detectors::find_detector(all, "Claude Code");
  ASSERT_TRUE(detector);
  const std::int64_t pid = proc.pid;
  auto own_only = [&pid]() {
    Snapshot all_procs = take_snapshot();
    Snapshot mine;
    if (auto it = all_procs.find(Pid(pid)); it != all_procs.end()) mine.insert(*it);
    return mine;
  };
  Store store(settings.db_path);
  DetectionEngine engine(store, {detector}, nullptr, own_only);
  engine.start();
  ASSERT_EQ(engine.tick().size(), 1u);
  auto open = store.get_open_sessions();
  ASSERT_EQ(open.size(), 1u);
  const std::int64_t id = *open[0].get_int("id");
  const std::string repo = open[0].get_text("repo").value_or("");

  const std::string conv = "0b7a6c3e-1111-4222-8333-944445555777";
  const fs::path log = home.path() / ".claude" / "projects" /
                       util::path_from_utf8(figures::detail::normalize_repo_path(repo, settings.is_windows)) /
                       (conv + ".jsonl");
  append(log, Json({{"type", "user"}, {"sessionId", conv}, {"entrypoint", "cli"}, {"cwd", repo},
                    {"timestamp", log_time(util::now_micros())}})
                  .dump());
  // Replies are numbered 11, 12 and 13 in this test, so their ids stay distinct within the log.
  append(log, claude_reply(conv, repo, 11, util::now_micros()));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the minimum age

  // A second runner with the same environment as the fixture's: both paths read the same logs, but
  // their runs are counted apart.
  test::EnvRunner shared_runner{{"HOME", home.str()}, {"USERPROFILE", home.str()},
                                {"CLAUDE_CONFIG_DIR", home.str(".claude")}, {"CODEX_HOME", home.str(".codex")},
                                {"NO_COLOR", "1"}};
  usage_tools::UsageTools shared_tools(settings, shared_runner);
  // One cache serves both the token reader given to the answers and the day document built from
  // them.
  logs::LogCache log_cache;
  double clock = 0;  // moved by hand: the 30 s between live runs pass when the test says so
  // The clock is captured by reference, so moving it by hand takes effect at the next question.
  // The last callback counts tokens from the logs themselves, which lets the totals grow between
  // two runs of the tool. Everything captured here is declared earlier and so outlives the
  // answers.
  usage_tools::UsageAnswers answers(
      shared_tools, usage_tools::ccusage_tool_roots(home.str(), test::env_of({{"CLAUDE_CONFIG_DIR", home.str(".claude")}, {"CODEX_HOME", home.str(".codex")}})),
      usage_tools::AnswerOptions{.bypass = false},
      [&] { return clock; }, {},
      [&](const std::string& slug, const records::UsageEntries& entries) {
        return usage_tools::read_conversation_tokens(settings, slug, entries, 0, &log_cache);
      });
  auto shared_document = [&] {
    return Json::parse(day_document_json(settings, answers.display(), by_tool, "", &log_cache));
  };
  // Tokens and statuses must be equal, while costs may differ by rounding. The size check comes
  // first so that the loop can't index past the end of b; when it fails it leaves only this
  // lambda, and the test goes on.
  auto same_figures = [](const Json& a, const Json& b, const char* what) {
    ASSERT_EQ(a["sessions"].size(), b["sessions"].size()) << what;
    for (std::size_t i = 0; i < a["sessions"].size(); ++i) {
      EXPECT_EQ(a["sessions"][i]["tokens_total"], b["sessions"][i]["tokens_total"]) << what;
      EXPECT_EQ(a["sessions"][i]["status"], b["sessions"][i]["status"]) << what;
    }
    EXPECT_NEAR(a["totals"]["live_cost_total"].get<double>(), b["totals"]["live_cost_total"].get<double>(), 1e-9)
        << what;
    EXPECT_NEAR(a["totals"]["total_cost"].get<double>(), b["totals"]["total_cost"].get<double>(), 1e-9) << what;
  };
  // Each round builds one document per path. C++ doesn't fix which argument is evaluated first, so
  // neither document may depend on the other having been built.
  auto polls = [&](int n, const char* what) {
    for (int i = 0; i < n; ++i) same_figures(shared_document(), document(), what);
  };

  polls(3, "one reply");
  EXPECT_EQ(shared_runner.runs, 1);  // Claude once; no Codex folder, so no Codex run
  append(log, claude_reply(conv, repo, 12, util::now_micros()));
  // Ten seconds is short of the 30, so the changed log alone must not start a run. The new reply
  // still has to show: 300 tokens with the count of runs at 1.
  clock += 10;
  polls(3, "a reply more, between runs");
  EXPECT_EQ(shared_runner.runs, 1);
  EXPECT_EQ(shared_document()["sessions"][0]["tokens_total"], 300);
  append(log, claude_reply(conv, repo, 13, util::now_micros()));
  // The clock now stands at 35, more than 30 seconds after the run at 0, and the log has changed
  // as well. Both conditions hold, so the first of the three polls runs the tool and the other two
  // reuse its answer.
  clock += 25;  // the live figures are due a run
  polls(3, "live figures due a run");
  EXPECT_EQ(shared_runner.runs, 2);

  // Closed: enrichment takes an exact answer; the documents agree again.
  proc.kill();
  ASSERT_EQ(engine.tick().size(), 1u);
  engine.stop();
  enrichment::ClaimLocks locks;
  enrichment::enrich_session({settings, answers.exact(), locks}, store, by_tool, id);
  polls(3, "closed");
  // Read after the last polls, so that the counts cover the whole test. The twelve documents are
  // the four rounds of three.
  const int direct_runs = runner->runs, shared_runs = shared_runner.runs;
  std::cout << "[ runs     ] 12 documents and one enrichment: " << direct_runs << " direct, " << shared_runs
            << " through the shared answers\n";
  // Only the order is checked, as the exact number of direct runs is no part of what this test
  // promises.
  EXPECT_LT(shared_runs, direct_runs);
}

// A reply of `model` with cache reads and one-hour cache writes, as Claude Code writes it.
std::string claude_model_reply(const std::string& conv, const std::string& cwd, int n, util::Micros at,
                               const std::string& model) {
  // Every count depends on n, so no two replies weigh the same and a mix-up would show in the
  // totals. For n = 1 that is 21 in, 73 out, 301 written to the cache and 4010 read from it. The
  // one-hour figure equals the whole cache write, so none of it falls under the five-minute price.
  Json line = {{"type", "assistant"},
               {"sessionId", conv},
               {"timestamp", log_time(at)},
               {"cwd", cwd},
               {"requestId", "req_" + std::to_string(n)},
               {"message",
                {{"id", "msg_" + std::to_string(n)},
                 {"model", model},
                 {"usage",
                  {{"input_tokens", 20 + n},
                   {"output_tokens", 70 + 3 * n},
                   {"cache_creation_input_tokens", 300 + n},
                   {"cache_read_input_tokens", 4000 + 10 * n},
                   {"cache_creation", {{"ephemeral_5m_input_tokens", 0}, {"ephemeral_1h_input_tokens", 300 + n}}}}}}}};
  return line.dump();
}

// Counting once with learned prices: the page's day document through the
// shared answers with learned prices (no run between the checks) holds the
// same rows, tokens, statuses and totals as documents built from a fresh run
// each, within the live marking; at close both carry the tool's figures.
TEST_F(DayDocumentEndToEnd, LearnedPricesKeepTheDayDocumentsFigures) {
  if (const char* tz = std::getenv("TZ"); tz && *tz) GTEST_SKIP() << "TZ is set for the test process";
  const fs::path proj = home.path() / "proj";
  fs::create_directories(proj);
  test::ToolBin bin;
  auto proc = test::launch_detached({bin.make("claude").string(), "--chdir", proj.string(), "claude-code"});
  auto detector = detection::detectors::find_detector(all, "Claude Code");
  ASSERT_TRUE(detector);
  const std::int64_t pid = proc.pid;
  auto own_only = [&pid]() {
    Snapshot all_procs = take_snapshot();
    Snapshot mine;
    if (auto it = all_procs.find(Pid(pid)); it != all_procs.end()) mine.insert(*it);
    return mine;
  };
  Store store(settings.db_path);
  DetectionEngine engine(store, {detector}, nullptr, own_only);
  engine.start();
  ASSERT_EQ(engine.tick().size(), 1u);
  auto open = store.get_open_sessions();
  ASSERT_EQ(open.size(), 1u);
  const std::int64_t id = *open[0].get_int("id");
  const std::string repo = open[0].get_text("repo").value_or("");
  const std::string conv = "5c2d1e0f-aaaa-4bbb-8ccc-1234567890ab";
  const fs::path log = home.path() / ".claude" / "projects" /
                       util::path_from_utf8(figures::detail::normalize_repo_path(repo, settings.is_windows)) /
                       (conv + ".jsonl");
  append(log, Json({{"type", "user"}, {"sessionId", conv}, {"entrypoint", "cli"}, {"cwd", repo},
                    {"timestamp", log_time(util::now_micros())}})
                  .dump());
  // Both models appear before the first answer, so that the one run prices each of them. The later
  // replies use only these two, and a model not yet seen would have no learned price.
  append(log, claude_model_reply(conv, repo, 1, util::now_micros(), "claude-sonnet-4-20250514"));
  append(log, claude_model_reply(conv, repo, 2, util::now_micros(), "claude-opus-4-5-20251101"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // past the minimum age

  test::EnvRunner shared_runner{{"HOME", home.str()}, {"USERPROFILE", home.str()},
                                {"CLAUDE_CONFIG_DIR", home.str(".claude")}, {"CODEX_HOME", home.str(".codex")},
                                {"NO_COLOR", "1"}};
  usage_tools::UsageTools shared_tools(settings, shared_runner);
  logs::LogCache log_cache;
  // The answers are given a pointer to this, so it must be declared before them to outlive them.
  usage_tools::LearnedPrices prices;
  double clock = 0;
  usage_tools::UsageAnswers answers(
      shared_tools, usage_tools::ccusage_tool_roots(home.str(), test::env_of({{"CLAUDE_CONFIG_DIR", home.str(".claude")}, {"CODEX_HOME", home.str(".codex")}})),
      usage_tools::AnswerOptions{.prices = &prices, .bypass = false}, [&] { return clock; }, {},
      [&](const std::string& slug, const records::UsageEntries& entries) {
        return usage_tools::read_conversation_tokens(settings, slug, entries, 0, &log_cache);
      });
  // Compares a shared document, a, with a direct one, b, built right after it from the same logs.
  // It also checks the live marking and the token total, which the polling test leaves out.
  auto same_figures = [&](const char* what) {
    const Json a = Json::parse(day_document_json(settings, answers.display(), by_tool, "", &log_cache));
    const Json b = document();
    ASSERT_EQ(a["sessions"].size(), b["sessions"].size()) << what;
    for (std::size_t i = 0; i < a["sessions"].size(); ++i) {
      EXPECT_EQ(a["sessions"][i]["tokens_total"], b["sessions"][i]["tokens_total"]) << what;
      EXPECT_EQ(a["sessions"][i]["status"], b["sessions"][i]["status"]) << what;
      EXPECT_EQ(a["sessions"][i]["is_live"], b["sessions"][i]["is_live"]) << what;
    }
    for (const char* total : {"live_cost_total", "total_cost"})
      EXPECT_NEAR(a["totals"][total].get<double>(), b["totals"][total].get<double>(), 1e-9) << what << " " << total;
    EXPECT_EQ(a["totals"]["total_tokens"], b["totals"]["total_tokens"]) << what;
  };

  same_figures("the first answer");
  EXPECT_EQ(shared_runner.runs, 1);
  // The numbers go on from the two replies above, so ids don't repeat: 3 and 5 are Sonnet, 4 is
  // Opus.
  for (int n = 3; n < 6; ++n) {
    append(log, claude_model_reply(conv, repo, n, util::now_micros(),
                                   n % 2 ? "claude-sonnet-4-20250514" : "claude-opus-4-5-20251101"));
    // The clock reaches 60, 120 and 180, and each step comes with a changed log.
    clock += 60;  // past the 30 s after which the tool would run without learned prices
    same_figures("replies of both models, between runs");
  }
  // Still the first run alone, so the costs compared in the loop came from learned prices.
  EXPECT_EQ(shared_runner.runs, 1);

  proc.kill();
  ASSERT_EQ(engine.tick().size(), 1u);
  engine.stop();
  enrichment::ClaimLocks locks;
  // The exact answers are asked for here, not the display ones, so the close takes its figures
  // from a new run and not from learned prices.
  enrichment::enrich_session({settings, answers.exact(), locks}, store, by_tool, id);
  EXPECT_EQ(shared_runner.runs, 2);  // the close's figures are the tool's
  same_figures("closed");
}

// The envelope that the three kinds of Codex line below share; only the type and the payload
// differ.
std::string codex_line(util::Micros at, const std::string& type, const Json& payload) {
  return Json({{"timestamp", log_time(at)}, {"type", type}, {"payload", payload}}).dump();
}

TEST_F(DayDocumentEndToEnd, CodexDayShowsOneRowPerConversation) {
  const util::Micros now = util::now_micros();
  // Twenty minutes back leaves room for the log lines, the last of which is at start plus one
  // minute, to lie in the past.
  const util::Micros start = now - 20 * 60 * 1'000'000LL;
  // Just after midnight the start would fall on the day before, while the folder and the document
  // are today's.
  if (platform::local_date(start) != platform::local_date(now)) GTEST_SKIP() << "too close to midnight";
  const std::string day = platform::local_date(now);
  // The date YYYY-MM-DD is cut into YYYY/MM/DD, the folders in which Codex files its sessions.
  const std::string folder = day.substr(0, 4) + "/" + day.substr(5, 2) + "/" + day.substr(8, 2);
  // Writes one conversation's log and returns its id, the path below the sessions folder without
  // the extension. The document's rows are looked up by this id.
  auto rollout = [&](const std::string& name, const std::string& originator, std::int64_t input) {
    const std::string id = folder + "/" + name;
    const fs::path file = home.path() / ".codex" / "sessions" / util::path_from_utf8(id + ".jsonl");
    append(file, codex_line(start, "session_meta",
                            {{"id", name}, {"cwd", "/home/me/" + name}, {"originator", originator}}));
    // The model is named only in this line, so it has to come before the token count for the usage
    // to be priced.
    append(file, codex_line(start + 1'000'000, "turn_context", {{"cwd", "/home/me/" + name}, {"model", "gpt-5"}}));
    // Cached and reasoning tokens are zero, which leaves input plus 100: 1100 for the desktop
    // conversation and 2100 for the terminal one.
    Json usage = {{"input_tokens", input}, {"cached_input_tokens", 0}, {"output_tokens", 100},
                  {"reasoning_output_tokens", 0}, {"total_tokens", input + 100}};
    // With a single count in the log, the running total and the last usage are the same.
    append(file, codex_line(start + 60'000'000, "event_msg",
                            {{"type", "token_count"}, {"info", {{"total_token_usage", usage}, {"last_token_usage", usage}}}}));
    return id;
  };
  const std::string desktop = rollout("rollout-" + day + "T10-00-00-desk", "Codex Desktop", 1000);
  const std::string cli = rollout("rollout-" + day + "T10-00-00-term", "codex_cli_rs", 2000);
  {
    // The inner scope closes the store before the document is built.
    Store store(settings.db_path);
    // The stored 3100 tokens and the repo "/" are unlike anything in the log, so a row that showed
    // them instead of the conversation's own figures would fail below.
    seed(store, {.tool = "Codex Desktop", .source = "desktop", .started = util::format_utc_iso(start),
                 .ended = iso_ago(60, now), .repo = "/",
                 .enrichment = {{"enrichment_status", std::string("matched")}, {"tokens_total", std::int64_t{3100}}}});
    // Stored without figures, yet the document is expected to show this session's conversation as
    // matched.
    seed(store, {.tool = "Codex CLI", .started = util::format_utc_iso(start), .ended = iso_ago(60, now),
                 .terminal = "tmux",
                 .enrichment = {{"enrichment_status", std::string("no_data")}}});
  }

  Json doc = document();
  std::map<std::string, Json> by_id;
  // Ids can be strings or numbers, so a number is dumped to text to serve as a key. A row with a
  // plain session id would then appear as an extra entry or fail the lookups below.
  for (const Json& r : doc["sessions"]) by_id[r["id"].is_string() ? r["id"].get<std::string>() : r["id"].dump()] = r;
  ASSERT_EQ(by_id.size(), 2u) << doc.dump();
  const Json& d = by_id.at("conv:" + desktop);
  EXPECT_EQ(d["tool"], "Codex Desktop");
  EXPECT_EQ(d["terminal"], "desktop");
  // The repo comes from the log's cwd, not from the stored row.
  EXPECT_EQ(d["repo"], "/home/me/rollout-" + day + "T10-00-00-desk");
  EXPECT_EQ(d["tokens_total"], 1100);
  const Json& c = by_id.at("conv:" + cli);
  EXPECT_EQ(c["tool"], "Codex CLI");
  // The log never mentions tmux, so this value shows that the stored session was joined to the
  // conversation.
  EXPECT_EQ(c["terminal"], "tmux");
  EXPECT_EQ(c["tokens_total"], 2100);
  EXPECT_EQ(c["status"], "matched");
  // 1100 + 2100 = 3200: each conversation is counted once and the stored 3100 isn't added.
  EXPECT_EQ(doc["totals"]["total_tokens"], 3200);
  EXPECT_EQ(doc["per_tool"].size(), 2u);
}

}  // namespace
}  // namespace tavrolin::reporting
