// A conversation of two models across midnight, enriched with the real
// ccusage on logs written as Claude Code writes them: each row's figures are
// split by model, every part follows its model's own tokens, the parts make
// the row's cost, and the split goes with the figures when they go.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "enrichment/test_support.h"
#include "platform/local_time.h"
#include "support/fake_detector.h"
#include "support/real_ccusage.h"
#include "support/usage_entries.h"
#include "support/zone_scope.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/enrichment/history_reader.h"
#include "tavrolin/records/store.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/time.h"

namespace tavrolin::enrichment {

using records::ModelPart;
using records::ModelSplit;
using records::TokenFigure;

namespace {

namespace fs = std::filesystem;

constexpr const char* kOpus = "claude-opus-4-20250514";
constexpr const char* kSonnet = "claude-sonnet-4-20250514";

// Local wall time `hh:mm` on the day `days` from today, as Claude Code writes it.
std::string at(int days, int hh, int mm) {
  const auto day = *util::add_days(platform::local_today(), days);
  const util::Micros t = *platform::local_day_start(day) + (hh * 3600LL + mm * 60LL) * 1000000;
  return util::format_utc_iso(t).substr(0, 19) + ".000Z";
}
std::string row_time(int days, int hh, int mm) { return at(days, hh, mm).substr(0, 19) + "+00:00"; }

std::string reply(const std::string& conv, const std::string& ts, const char* model, int input, int output,
                  const std::string& key) {
  return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/me/proj","sessionId":")" + conv +
         R"(","version":"1.0.80","gitBranch":"main","type":"assistant","uuid":"u-)" + key + R"(","timestamp":")" + ts +
         R"(","requestId":"req_)" + key + R"(","message":{"id":"msg_)" + key +
         R"(","type":"message","role":"assistant","model":")" + model +
         R"(","content":[{"type":"text","text":"not read"}],"stop_reason":"end_turn","usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(,"cache_read_input_tokens":0,"cache_creation_input_tokens":0,"service_tier":"standard"}}})" "\n";
}

class ModelSplitEnrichment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const auto vendor = test::real_ccusage_dir(scratch.path(), why);
    if (!vendor) GTEST_SKIP() << why;
    settings.vendor_root = util::path_to_utf8(*vendor);
    settings.node_bin = util::path_to_utf8(*vendor / records::node_exe_name(settings.is_windows));
    settings.npx_bin = util::path_to_utf8(scratch.path() / "npx-must-not-run");
    settings.enrichment_subprocess_timeout_seconds = 120;
    const std::string h = util::path_to_utf8(home.path());
    runner = std::make_unique<test::EnvRunner>(std::map<std::string, std::string>{
        {"HOME", h},
        {"USERPROFILE", h},
        {"CLAUDE_CONFIG_DIR", util::path_to_utf8(home.path() / "claude")},
        {"NO_COLOR", "1"}});
    tools = std::make_unique<usage_tools::UsageTools>(settings, *runner);
    detectors["Claude Code"] = test::fake_detector("Claude Code", "claude");
  }

  std::int64_t row(const std::string& started, const std::string& ended, const std::string& command) {
    util::Json meta = {{"pid", next_pid++}, {"repo", "/home/me/proj"}, {"command", command}};
    records::Event ev{.tool = "Claude Code", .event = records::EventType::SESSION_STARTED, .metadata = meta, .timestamp = started};
    const auto id = store.open_session(ev);
    store.close_session(id, ended);
    return id;
  }
  void enrich(std::int64_t id) { enrich_session({settings, *tools, locks}, store, detectors, id); }
  ModelSplit split_of(std::int64_t id) {
    auto splits = store.model_splits({id});
    return splits.count(id) ? splits.at(id) : ModelSplit{};
  }
  const ModelPart* part(const ModelSplit& split, const char* model) {
    for (const ModelPart& p : split)
      if (p.model == model) return &p;
    return nullptr;
  }

  test::TempDir scratch, home;
  records::Settings settings = test::temp_settings(home.path());
  records::Store store{settings.db_path};
  std::unique_ptr<test::EnvRunner> runner;
  std::unique_ptr<usage_tools::UsageTools> tools;
  ClaimLocks locks;
  detection::detectors::DetectorsByTool detectors;
  std::int64_t next_pid = 100;
};

// Begun on Opus two days ago; resumed last night from 23:30 to 00:30 on both
// models. The night row holds the two days after midnight and before it: its
// Opus part is its share of Opus's cost by Opus's own weights, its Sonnet part
// Sonnet's whole cost, and the two make its cost. The first day's row holds
// the rest of Opus.
TEST_F(ModelSplitEnrichment, TwoModelsAcrossMidnightSplitTheRowsCostByEachModelsTokens) {
  TAVROLIN_IN_ZONE("UTC");
  const fs::path log = home.path() / "claude" / "projects" / "-home-me-proj" / "conv-two.jsonl";
  test::write_text(log, reply("conv-two", at(-2, 10, 10), kOpus, 400, 40, "1") +
                            reply("conv-two", at(-1, 23, 40), kOpus, 1000, 100, "2") +
                            reply("conv-two", at(-1, 23, 50), kSonnet, 3000, 300, "3") +
                            reply("conv-two", at(0, 0, 20), kOpus, 2000, 200, "4") +
                            reply("conv-two", at(0, 0, 25), kSonnet, 500, 50, "5"));
  const auto first = row(row_time(-2, 10, 0), row_time(-2, 10, 30), "claude");
  const auto night = row(row_time(-1, 23, 30), row_time(0, 0, 30), "claude --resume conv-two");
  enrich(night);
  enrich(first);

  // ccusage's own figures of the whole conversation, model by model.
  const std::string today = platform::local_today();
  std::optional<records::UsageEntry> life;
  for (auto& e : tools->fetch_ccusage_sessions("claude", *util::add_days(today, -7), *util::add_days(today, 1)))
    if (e.id == "conv-two") life = e;
  ASSERT_TRUE(life);
  std::map<std::string, double> lifetime_cost;
  for (const records::ModelBreakdown& b : life->breakdowns) lifetime_cost[b.model_name] = b.cost.value_or(0);
  ASSERT_GT(lifetime_cost[kOpus], 0);
  ASSERT_GT(lifetime_cost[kSonnet], 0);

  const records::Row r = *store.get_session(night);
  EXPECT_EQ(r.get_text("enrichment_status"), "matched");
  EXPECT_EQ(r.get_int("tokens_total"), 7150);
  const ModelSplit split = split_of(night);
  ASSERT_EQ(split.size(), 2u);
  const ModelPart* opus = part(split, kOpus);
  const ModelPart* sonnet = part(split, kSonnet);
  ASSERT_TRUE(opus && sonnet);
  EXPECT_EQ((std::array{opus->tokens[TokenFigure::Input], opus->tokens[TokenFigure::Output], opus->tokens.total()}),
            (std::array<std::int64_t, 3>{3000, 300, 3300}));
  EXPECT_EQ((std::array{sonnet->tokens[TokenFigure::Input], sonnet->tokens[TokenFigure::Output], sonnet->tokens.total()}),
            (std::array<std::int64_t, 3>{3500, 350, 3850}));
  // Opus weighs input 1, output 5: 4500 of its 5100 fell in the night row's days.
  EXPECT_NEAR(*opus->cost_usd, lifetime_cost[kOpus] * 4500.0 / 5100.0, 1e-9);
  EXPECT_NEAR(*sonnet->cost_usd, lifetime_cost[kSonnet], 1e-9);
  EXPECT_NEAR(*opus->cost_usd + *sonnet->cost_usd, *r.get_real("cost_usd"), 1e-12);

  // The first day's row: Opus alone, the rest of its cost.
  const ModelSplit early = split_of(first);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0].model, kOpus);
  EXPECT_EQ(early[0].tokens.total(), 440);
  EXPECT_NEAR(*early[0].cost_usd, *store.get_session(first)->get_real("cost_usd"), 1e-12);
  EXPECT_NEAR(*early[0].cost_usd + *opus->cost_usd, lifetime_cost[kOpus], 1e-9);

  // The history's days of the same conversation are split the same way: each
  // day's parts make its cost, and the night row's two days make its parts.
  const HistorySource source{"claude", "claude", "Claude Code"};
  const std::vector<records::LedgerRecord> days = conversation_day_records(settings, source, *life);
  ASSERT_EQ(days.size(), 3u);
  ModelSplit nights;
  for (const records::LedgerRecord& d : days) {
    double sum = 0;
    for (const ModelPart& p : d.model_split) sum += p.cost_usd.value_or(0);
    EXPECT_NEAR(sum, d.cost_usd.value_or(-1), 1e-12) << d.day;
    if (d.day != days.front().day) records::add_split(nights, d.model_split);
  }
  EXPECT_EQ(days.front().model_split.size(), 1u);
  ASSERT_EQ(nights.size(), 2u);
  for (const ModelPart& p : nights) {
    const ModelPart* row_part = part(split, p.model.c_str());
    ASSERT_TRUE(row_part) << p.model;
    EXPECT_EQ(p.tokens.total(), row_part->tokens.total()) << p.model;
    EXPECT_NEAR(*p.cost_usd, *row_part->cost_usd, 1e-9) << p.model;
  }

  // Enriched again: the same split; once the conversation is gone, no figures and no split.
  enrich(night);
  EXPECT_EQ(split_of(night), split);
  fs::remove(log);
  enrich(night);
  EXPECT_EQ(store.get_session(night)->get_text("enrichment_status"), "no_data");
  EXPECT_TRUE(split_of(night).empty());
}

}  // namespace
}  // namespace tavrolin::enrichment
