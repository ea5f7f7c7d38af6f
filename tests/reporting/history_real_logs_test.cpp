// The whole history on logs nobody here wrote: a folder of real Claude Code,
// Codex and Gemini CLI logs (named by TAVROLIN_TEST_REAL_LOGS; its claude/,
// codex/ and gemini/ folders are copied into a temporary home) read into the
// ledger with the real ccusage, and every date's day document against what
// `ccusage <tool> daily --offline` gives that date: tokens exactly, cost per
// tool within 1% or a cent. No session row exists: every figure is one the
// agent only saw in the logs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/real_ccusage.h"
#include "support/zone_scope.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/history_reader.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::reporting {
namespace {

using namespace test;
namespace fs = std::filesystem;
using util::Json;

struct DayFigure {
  std::int64_t tokens = 0;
  double cost = 0;
};
using Figures = std::map<std::pair<std::string, std::string>, DayFigure>;  // (slug, date)

std::string slug_of_tool(const std::string& tool) {
  if (tool.rfind("Claude Code", 0) == 0) return "claude";
  if (tool.rfind("Codex", 0) == 0) return "codex";
  if (tool.rfind("Gemini", 0) == 0) return "gemini";
  return tool;
}

class HistoryRealLogs : public ::testing::Test {
 protected:
  TempDir home;
  records::Settings settings = settings_in(home);
  std::unique_ptr<EnvRunner> runner;
  std::unique_ptr<usage_tools::UsageTools> tools;
  detection::detectors::DetectorsByTool by_tool;
  fs::path logs;

  void SetUp() override {
    const auto named = platform::get_env("TAVROLIN_TEST_REAL_LOGS");
    if (!named || named->empty()) GTEST_SKIP() << "TAVROLIN_TEST_REAL_LOGS names no folder of real logs";
    logs = util::path_from_utf8(*named);
    std::string why;
    const auto found = real_ccusage_dir(home.path(), why);
    if (!found) GTEST_SKIP() << why;
    settings.vendor_root = records::find_vendor_root({util::path_to_utf8(*found)}, settings.is_windows);
    ASSERT_TRUE(settings.vendor_root);
    settings.node_bin = util::path_to_utf8(*found / records::node_exe_name(settings.is_windows));
    settings.npx_bin = home.str("npx-must-not-run");
    settings.enrichment_subprocess_timeout_seconds = 600;
    runner = std::make_unique<EnvRunner>(std::map<std::string, std::string>{{"HOME", home.str()},
                                                                            {"USERPROFILE", home.str()},
                                                                            {"CLAUDE_CONFIG_DIR", home.str(".claude")},
                                                                            {"CODEX_HOME", home.str(".codex")},
                                                                            {"NO_COLOR", "1"}});
    tools = std::make_unique<usage_tools::UsageTools>(settings, *runner);
    detection::detectors::DetectorContext ctx;
    ctx.settings = std::make_shared<const records::Settings>(settings);
    ctx.is_windows = settings.is_windows;
    by_tool = detection::detectors::detectors_by_tool(detection::detectors::build_all_detectors(ctx));
    copy_logs();
  }

  void copy_logs() {
    const auto opts = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::create_directories(home.path() / ".claude" / "projects");
    fs::create_directories(home.path() / ".codex" / "sessions");
    fs::create_directories(home.path() / ".gemini" / "tmp");
    fs::copy(logs / "claude" / "projects", home.path() / ".claude" / "projects", opts);
    fs::copy(logs / "codex" / "sessions", home.path() / ".codex" / "sessions", opts);
    fs::copy(logs / "gemini" / "tmp", home.path() / ".gemini" / "tmp", opts);
    // Copies of read-only files are read-only: Windows would refuse to delete them.
    for (const auto& e : fs::recursive_directory_iterator(home.path()))
      fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  }

  enrichment::HistoryReadResult read_whole() {
    records::ConversationLedger ledger(settings.db_path);
    logs::LogCache cache;
    const auto sources = enrichment::history_sources(by_tool, *tools, [this](const std::string& slug) {
      return usage_tools::detail::run_usage_tool_json(settings, *runner, {"ccusage", slug, "daily", "--json", "--offline"},
                                                600);
    });
    const std::string until = *util::add_days(platform::local_today(), 1);
    return enrichment::read_history(settings, sources, ledger, {"2000-01-01", until, true, true, 50, {}}, &cache);
  }

  // What ccusage daily gives, per (slug, date).
  Figures ccusage_daily() {
    Figures out;
    for (const std::string slug : {"claude", "codex", "gemini"}) {
      const Json doc = usage_tools::detail::run_usage_tool_json(settings, *runner, {"ccusage", slug, "daily", "--json", "--offline"},
                                                          600);
      const Json* days = util::get_array(doc, "daily");
      if (!days) continue;
      for (const Json& d : *days) {
        DayFigure f;
        f.tokens = d.value("totalTokens", std::int64_t{0});
        f.cost = d.contains("totalCost") ? d.value("totalCost", 0.0) : d.value("costUSD", 0.0);
        out[{slug, d.value("date", std::string())}] = f;
      }
    }
    return out;
  }

  // What the agent's day documents give, per (slug, date), for the dates asked.
  Figures documents(const Figures& dates) {
    Figures out;
    std::set<std::string> days;
    for (const auto& [key, f] : dates) days.insert(key.second);
    logs::LogCache cache;
    for (const std::string& day : days) {
      const Json doc = Json::parse(day_document_json(settings, *tools, by_tool, day, &cache));
      for (const Json& row : doc["sessions"]) {
        const std::string slug = slug_of_tool(row["tool"].get<std::string>());
        DayFigure& f = out[{slug, day}];
        if (row["tokens_total"].is_number()) f.tokens += row["tokens_total"].get<std::int64_t>();
        if (row["cost_usd"].is_number()) f.cost += row["cost_usd"].get<double>();
        // Codex keeps its per-conversation rows; every other row here was never seen running.
        if (slug != "codex") {
          EXPECT_EQ(row["seen"], "logs") << day << " " << row.dump();
        }
      }
    }
    return out;
  }

  void expect_same(const Figures& theirs, const Figures& ours) {
    for (const auto& [key, f] : theirs) {
      const auto it = ours.find(key);
      const DayFigure mine = it == ours.end() ? DayFigure{} : it->second;
      EXPECT_EQ(mine.tokens, f.tokens) << key.first << " " << key.second;
      EXPECT_LE(std::abs(mine.cost - f.cost), std::max(0.01, f.cost * 0.01))
          << key.first << " " << key.second << ": " << mine.cost << " against " << f.cost;
    }
    for (const auto& [key, f] : ours)
      if (!theirs.count(key)) {
        EXPECT_EQ(f.tokens, 0) << key.first << " " << key.second << " is no date of ccusage";
      }
  }
};

TEST_F(HistoryRealLogs, EveryDateAsCcusageDailyGivesIt) {
  TAVROLIN_IN_ZONE("UTC");
  const auto result = read_whole();
  EXPECT_EQ(result.failed_sources, 0);
  EXPECT_GT(result.written, 0);
  const Figures theirs = ccusage_daily();
  ASSERT_FALSE(theirs.empty());
  expect_same(theirs, documents(theirs));

  // The tools delete their logs: nothing the ledger holds changes.
  records::ConversationLedger ledger(settings.db_path);
  const auto before = ledger.conversation_totals();
  util::remove_tree(home.path() / ".claude" / "projects");
  fs::create_directories(home.path() / ".claude" / "projects");
  read_whole();
  EXPECT_EQ(ledger.conversation_totals(), before);
  expect_same(theirs, documents(theirs));

  // Restored with new modification times: read again, counted once.
  copy_logs();
  read_whole();
  EXPECT_EQ(ledger.conversation_totals(), before);
  expect_same(theirs, documents(theirs));
}

TEST_F(HistoryRealLogs, AnotherZoneGivesItsOwnDays) {
  TAVROLIN_IN_ZONE("UTC-9");
  EXPECT_EQ(read_whole().failed_sources, 0);
  const Figures theirs = ccusage_daily();
  ASSERT_FALSE(theirs.empty());
  expect_same(theirs, documents(theirs));
}

}  // namespace
}  // namespace tavrolin::reporting
