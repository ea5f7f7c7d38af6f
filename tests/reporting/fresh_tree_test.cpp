// A Claude log tree whose files were all freshly modified (a restored
// backup, a synced folder, a copied home) gives the figures of the tree as
// the tool wrote it, with the real ccusage: enrichment at close, an open
// session's live figures and the day documents; and once the agent has
// answered over a tree, touching its files starts no run and reads nothing
// again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/env_lookup.h"
#include "support/real_ccusage.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/figures/matching.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/usage_tools/log_view.h"
#include "tavrolin/usage_tools/usage_answers.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::reporting {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr util::Micros kMinute = 60'000'000;

// Log timestamps as the tools write them: milliseconds and "Z".
std::string log_time(util::Micros at) {
  const std::string whole = util::format_utc_iso(at / 1'000'000 * 1'000'000).substr(0, 19);
  const std::string ms = std::to_string(1000 + at / 1000 % 1000).substr(1);
  return whole + "." + ms + "Z";
}

// One conversation's log as Claude Code writes it, a user line before each
// reply, the file last written at its last line's time.
void write_conversation(const fs::path& file, const std::string& conv, const std::string& cwd,
                        const std::vector<util::Micros>& replies) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  int n = 0;
  for (util::Micros at : replies) {
    ++n;
    out << Json({{"type", "user"}, {"sessionId", conv}, {"entrypoint", "cli"}, {"cwd", cwd},
                 {"message", {{"role", "user"}, {"content", "go on"}}}, {"timestamp", log_time(at - 2'000'000)}})
               .dump()
        << "\n";
    out << Json({{"type", "assistant"}, {"sessionId", conv}, {"cwd", cwd}, {"timestamp", log_time(at)},
                 {"requestId", "req_" + conv + std::to_string(n)},
                 {"message",
                  {{"id", "msg_" + conv + std::to_string(n)}, {"model", "claude-sonnet-4-20250514"},
                   {"usage",
                    {{"input_tokens", 100 * n}, {"output_tokens", 40 + n}, {"cache_creation_input_tokens", 500},
                     {"cache_read_input_tokens", 3000}}}}}})
               .dump()
        << "\n";
  }
  out.close();
  const auto ago = std::chrono::microseconds(util::now_micros() - replies.back());
  fs::last_write_time(file, fs::file_time_type::clock::now() -
                                std::chrono::duration_cast<fs::file_time_type::duration>(ago));
}

// Every figure of a day document (not the times it was built at).
Json figures(const Json& doc) {
  Json out = {{"totals", doc.value("totals", Json())}, {"sessions", Json::array()}};
  for (const auto& s : doc.value("sessions", Json::array())) {
    Json row = Json::object();
    for (const char* key : {"conversation_id", "status", "tokens_input", "tokens_output", "tokens_cache_read",
                            "tokens_cache_creation", "tokens_total", "cost_usd", "models"})
      row[key] = s.value(key, Json());
    out["sessions"].push_back(std::move(row));
  }
  return out;
}

TEST(FreshlyModifiedTree, GivesTheFiguresOfTheTreeAsWrittenAndTouchingItCostsNothing) {
  // ccusage dates Claude replies in the machine's own zone and ignores TZ.
  if (const char* tz = std::getenv("TZ"); tz && *tz) GTEST_SKIP() << "TZ is set for the test process";
  TempDir home;
  std::string why;
  const auto found = test::real_ccusage_dir(home.path(), why);
  if (!found) GTEST_SKIP() << why;
  Settings settings = settings_in(home);
  settings.vendor_root = find_vendor_root({util::path_to_utf8(*found)}, settings.is_windows);
  ASSERT_TRUE(settings.vendor_root);
  settings.node_bin = util::path_to_utf8(*found / node_exe_name(settings.is_windows));
  settings.npx_bin = home.str("npx-must-not-run");
  settings.enrichment_subprocess_timeout_seconds = 120;

  const util::Micros now = util::now_micros();
  const std::string today = platform::local_today();
  const std::string yesterday = *util::add_days(today, -1);
  const util::Micros midnight = *platform::local_day_start(today);
  if (now - midnight < 30 * kMinute) GTEST_SKIP() << "too close to midnight";
  const util::Micros noon_before = *platform::local_day_start(yesterday) + 12 * 60 * kMinute;

  const std::string repo = home.str("proj");
  fs::create_directories(repo);
  const fs::path project = home.path() / ".claude" / "projects" /
                           util::path_from_utf8(figures::detail::normalize_repo_path(repo, settings.is_windows));
  write_conversation(project / "c-old.jsonl", "c-old", repo, {now - 10 * 24 * 60 * kMinute});
  write_conversation(project / "c-yday.jsonl", "c-yday", repo, {noon_before, noon_before + 10 * kMinute});
  write_conversation(project / "c-now.jsonl", "c-now", repo, {now - 20 * kMinute, now - 10 * kMinute});
  fs::create_directories(project / "c-now" / "tool-results");
  std::ofstream(project / "c-now" / "tool-results" / "r1.txt") << "a tool's result";
  fs::last_write_time(project / "c-now" / "tool-results" / "r1.txt",
                      fs::file_time_type::clock::now() - std::chrono::minutes(15));

  // Yesterday's closed row and today's open one; a second database with the same rows for a second agent.
  const std::string db2 = home.str(".tavrolin/second.db");
  std::int64_t closed = 0;
  {
    Store store(settings.db_path);
    closed = seed(store, {.started = util::format_utc_iso(noon_before - 5 * kMinute),
                          .ended = util::format_utc_iso(noon_before + 15 * kMinute), .repo = repo});
    seed(store, {.started = util::format_utc_iso(now - 25 * kMinute), .repo = repo});
  }
  fs::copy_file(settings.db_path, db2);

  detectors::DetectorContext ctx;
  ctx.settings = std::make_shared<const Settings>(settings);
  ctx.is_windows = settings.is_windows;
  const auto by_tool = detectors::detectors_by_tool(detectors::build_all_detectors(ctx));
  const std::map<std::string, std::string> env = {{"HOME", home.str()}, {"USERPROFILE", home.str()},
                                                  {"CLAUDE_CONFIG_DIR", home.str(".claude")},
                                                  {"CODEX_HOME", home.str(".codex")}, {"NO_COLOR", "1"}};

  // The agent as wired: the shared answers (exact, so that every question is
  // checked against the files) and one log cache.
  EnvRunner runner(env);
  usage_tools::UsageTools tools(settings, runner);
  usage_tools::UsageAnswers answers(tools, usage_tools::ccusage_tool_roots(home.str(), test::env_of({{"CLAUDE_CONFIG_DIR", home.str(".claude")}, {"CODEX_HOME", home.str(".codex")}})),
                              usage_tools::AnswerOptions{.bypass = false});
  logs::LogCache cache;
  enrichment::ClaimLocks locks;
  {
    Store store(settings.db_path);
    enrichment::enrich_session({settings, answers.exact(), locks}, store, by_tool, closed);
  }
  auto documents = [&](const Settings& s, usage_tools::UsageFetcher& fetcher, logs::LogCache* c) {
    return Json{{"today", figures(Json::parse(day_document_json(s, fetcher, by_tool, today, c)))},
                {"yesterday", figures(Json::parse(day_document_json(s, fetcher, by_tool, yesterday, c)))}};
  };
  const Json as_written = documents(settings, answers.exact(), &cache);
  ASSERT_EQ(as_written["yesterday"]["sessions"].size(), 1u) << as_written.dump();
  EXPECT_EQ(as_written["yesterday"]["sessions"][0]["status"], "matched") << as_written.dump();
  EXPECT_EQ(as_written["yesterday"]["sessions"][0]["conversation_id"], "c-yday");
  ASSERT_EQ(as_written["today"]["sessions"].size(), 1u) << as_written.dump();
  EXPECT_GT(as_written["today"]["sessions"][0]["tokens_total"].get<std::int64_t>(), 0) << as_written.dump();
  EXPECT_EQ(documents(settings, answers.exact(), &cache), as_written) << "asked again";
  const int runs = runner.runs;
  const auto reads = cache.stats();
  const auto scans = usage_tools::log_view_scans();

  // Every file freshly modified, half a minute ago.
  for (const auto& e : fs::recursive_directory_iterator(home.path() / ".claude"))
    if (e.is_regular_file())
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::seconds(30));

  // The same agent: the same documents, no run, nothing read again.
  EXPECT_EQ(documents(settings, answers.exact(), &cache), as_written);
  EXPECT_EQ(runner.runs, runs) << "a touched tree started a run";
  EXPECT_EQ(cache.stats().full_reads, reads.full_reads);
  EXPECT_EQ(cache.stats().bytes_read, reads.bytes_read);
  EXPECT_EQ(usage_tools::log_view_scans(), scans);

  // Enrichment and documents run afresh over the touched tree (no kept answer, no log cache): the same figures.
  Settings second = settings;
  second.db_path = db2;
  EnvRunner fresh_runner(env);
  usage_tools::UsageTools fresh(second, fresh_runner);
  {
    Store store(db2);
    enrichment::enrich_session({second, fresh, locks}, store, by_tool, closed);
  }
  EXPECT_EQ(documents(second, fresh, nullptr), as_written);
}

}  // namespace
}  // namespace tavrolin::reporting
