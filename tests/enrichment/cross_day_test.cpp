// Conversations that span days, enriched with the real ccusage on logs
// written as the tools write them: every row gets its own days' share, a
// row enriched after its conversation moved on still finds it, and no reply
// is ever counted on two rows.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "enrichment/test_support.h"
#include "platform/local_time.h"
#include "support/fake_detector.h"
#include "support/real_ccusage.h"
#include "support/usage_entries.h"
#include "support/zone_scope.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/records/store.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/time.h"

namespace tavrolin::enrichment {

using records::Row;

namespace {

namespace fs = std::filesystem;
using util::Json;

constexpr const char* kModel = "claude-sonnet-4-20250514";

// Local wall time `hh:mm` on the day `days` from today, as UTC text with "Z"
// and milliseconds (as the tools write it).
std::string at(int days, int hh, int mm) {
  const auto day = *util::add_days(platform::local_today(), days);
  const util::Micros t = *platform::local_day_start(day) + (hh * 3600LL + mm * 60LL) * 1000000;
  return util::format_utc_iso(t).substr(0, 19) + ".000Z";
}
std::string row_time(int days, int hh, int mm) { return at(days, hh, mm).substr(0, 19) + "+00:00"; }

std::string claude_reply(const std::string& conv, const std::string& ts, int input, int output, const std::string& key) {
  return R"({"type":"assistant","timestamp":")" + ts + R"(","sessionId":")" + conv + R"(","requestId":"req_)" + key +
         R"(","cwd":"/home/me/proj","entrypoint":"cli","message":{"id":"msg_)" + key +
         R"(","type":"message","role":"assistant","model":")" + kModel + R"(","usage":{"input_tokens":)" +
         std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
         R"(,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})" "\n";
}

std::string codex_tokens(const std::string& ts, int in, int out, int d_in, int d_out) {
  auto usage = [](int i, int o) {
    return "{\"input_tokens\":" + std::to_string(i) + ",\"cached_input_tokens\":0,\"output_tokens\":" +
           std::to_string(o) + ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(i + o) + "}";
  };
  return "{\"timestamp\":\"" + ts + "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
         "\"total_token_usage\":" + usage(in, out) + ",\"last_token_usage\":" + usage(d_in, d_out) +
         ",\"model_context_window\":272000}}}\n";
}

class CrossDay : public ::testing::Test {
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
        {"CODEX_HOME", util::path_to_utf8(home.path() / "codex")},
        {"NO_COLOR", "1"}});
    tools = std::make_unique<usage_tools::UsageTools>(settings, *runner);
    detectors["Claude Code"] = test::fake_detector("Claude Code", "claude");
    detectors["Codex CLI"] = test::fake_detector("Codex CLI", "codex");
  }

  std::int64_t row(const std::string& tool, const std::string& started, const std::string& ended,
                   const std::string& command) {
    Json meta = {{"pid", next_pid++}, {"repo", "/home/me/proj"}, {"command", command}};
    records::Event ev{.tool = tool, .event = records::EventType::SESSION_STARTED, .metadata = meta, .timestamp = started};
    const auto id = store.open_session(ev);
    store.close_session(id, ended);
    return id;
  }

  // Enriches the row and, as the scheduler does, every row it made give its id up.
  void enrich(std::int64_t id) {
    std::vector<std::int64_t> released;
    enrich_session({settings, *tools, locks, [&](std::int64_t r) { released.push_back(r); }}, store, detectors, id);
    for (auto r : released) enrich(r);
  }

  Row get(std::int64_t id) { return *store.get_session(id); }

  // Sum of a figure over the rows holding `conv`; and that no row holds it twice on a day.
  std::int64_t held_total(const std::vector<std::int64_t>& rows, const std::string& conv, const char* column) {
    std::int64_t sum = 0;
    for (auto id : rows) {
      Row r = get(id);
      if (r.get_text("enrichment_external_id") == conv) sum += r.get_int(column).value_or(0);
    }
    return sum;
  }

  void write_claude(const std::string& conv, const std::string& lines) {
    test::write_text(home.path() / "claude" / "projects" / "-home-me-proj" / (conv + ".jsonl"), lines);
  }

  // ccusage's own lifetime figure of a Claude conversation.
  std::optional<records::UsageEntry> claude_lifetime(const std::string& conv) {
    const std::string today = platform::local_today();
    for (const auto& e : tools->fetch_ccusage_sessions("claude", *util::add_days(today, -7),
                                                       *util::add_days(today, 1)))
      if (e.id == conv) return e;
    return std::nullopt;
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

// One conversation begun two days ago, resumed yesterday and today, one row a
// day. The rows are enriched today, after the conversation moved on: each
// takes it, keeps only its own day, and the three add up to the lifetime.
TEST_F(CrossDay, ConversationResumedOnThreeDaysIsSplitOverItsThreeRows) {
  TAVROLIN_IN_ZONE("UTC");
  write_claude("conv-g", claude_reply("conv-g", at(-2, 10, 10), 1000, 100, "1") +
                             claude_reply("conv-g", at(-1, 10, 10), 2000, 200, "2") +
                             claude_reply("conv-g", at(0, 10, 10), 4000, 400, "3"));
  const auto r1 = row("Claude Code", row_time(-2, 10, 0), row_time(-2, 10, 30), "claude");
  const auto r2 = row("Claude Code", row_time(-1, 10, 0), row_time(-1, 10, 30), "claude --resume conv-g");
  const auto r3 = row("Claude Code", row_time(0, 10, 0), row_time(0, 10, 30), "claude --resume conv-g");
  // A retried row of the first day, enriched last, must still find its conversation.
  for (auto id : {r3, r2, r1}) enrich(id);

  const std::vector<std::int64_t> rows = {r1, r2, r3};
  const std::int64_t expected[] = {1100, 2200, 4400};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    Row r = get(rows[i]);
    EXPECT_EQ(r.get_text("enrichment_status"), "matched");
    EXPECT_EQ(r.get_text("enrichment_external_id"), "conv-g");
    EXPECT_EQ(r.get_int("tokens_total"), expected[i]);
  }
  const auto life = claude_lifetime("conv-g");
  ASSERT_TRUE(life);
  EXPECT_EQ(held_total(rows, "conv-g", "tokens_total"), std::get<std::int64_t>(life->tokens.total()));
  double cost = 0;
  for (auto id : rows) cost += get(id).get_real("cost_usd").value_or(0);
  EXPECT_NEAR(cost, test::number_of(life->cost), 1e-9);

  // Refreshing them all again changes nothing.
  for (auto id : rows) enrich(id);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(get(rows[i]).get_int("tokens_total"), expected[i]);
}

// A session from 23:30 yesterday to 00:30 today holds the conversation over
// both days; a resume this morning shares today with it, so the earlier row
// keeps the conversation (its slice holds the morning too), whichever row is
// enriched first, and no reply is counted twice.
TEST_F(CrossDay, MidnightSpanningSessionFollowedByAResumeKeepsItsConversation) {
  TAVROLIN_IN_ZONE("UTC");
  write_claude("conv-m", claude_reply("conv-m", at(-1, 23, 40), 1000, 100, "1") +
                             claude_reply("conv-m", at(0, 0, 20), 2000, 200, "2") +
                             claude_reply("conv-m", at(0, 9, 10), 4000, 400, "3"));
  const auto life = claude_lifetime("conv-m");
  ASSERT_TRUE(life);
  for (bool resume_first : {false, true}) {
    SCOPED_TRACE(resume_first ? "resume enriched first" : "midnight row enriched first");
    const auto night = row("Claude Code", row_time(-1, 23, 30), row_time(0, 0, 30), "claude");
    const auto morning = row("Claude Code", row_time(0, 9, 0), row_time(0, 9, 30), "claude --resume conv-m");
    if (resume_first) {
      enrich(morning);
      EXPECT_EQ(get(morning).get_int("tokens_total"), 6600);  // today's replies, until the earlier row takes them
    }
    enrich(night);
    enrich(morning);

    EXPECT_EQ(get(night).get_text("enrichment_external_id"), "conv-m");
    EXPECT_EQ(get(night).get_int("tokens_total"), std::get<std::int64_t>(life->tokens.total()));
    EXPECT_EQ(get(morning).get_text("enrichment_status"), "no_data");
    EXPECT_EQ(held_total({night, morning}, "conv-m", "tokens_total"), std::get<std::int64_t>(life->tokens.total()));

    // The sweep refreshes the night row today: its window reaches today.
    std::set<std::int64_t> refreshed;
    for (const Row& r : store.get_sessions_needing_refresh(platform::local_today())) refreshed.insert(*r.get_int("id"));
    EXPECT_TRUE(refreshed.count(night));
    // Gone from the next round.
    for (auto id : {night, morning})
      store.update_enrichment(id, {{"enrichment_status", std::string("no_data")},
                                   {"enrichment_external_id", records::null_value()}});
  }
}

// A Codex rollout active yesterday and today; yesterday's row is enriched
// today. This ccusage reads Codex's --until as the last day asked for and
// keeps the events of the days asked: the row gets yesterday's figures, as
// ccusage reports yesterday alone.
TEST_F(CrossDay, CodexRowOfYesterdayEnrichedTodayGetsYesterdaysFigures) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string day = *util::add_days(platform::local_today(), -1);
  const std::string rel = day.substr(0, 4) + "/" + day.substr(5, 2) + "/" + day.substr(8, 2) + "/rollout-" + day +
                          "T10-00-00-aaaa";
  const std::string head =
      "{\"timestamp\":\"" + at(-1, 10, 0) + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"aaaa\","
      "\"timestamp\":\"" + at(-1, 10, 0) + "\",\"cwd\":\"/home/me/proj\",\"originator\":\"codex_cli_rs\","
      "\"cli_version\":\"0.50.0\"}}\n"
      "{\"timestamp\":\"" + at(-1, 10, 0) + "\",\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/home/me/proj\","
      "\"model\":\"gpt-5\"}}\n";
  test::write_text(home.path() / "codex" / "sessions" / (rel + ".jsonl"),
                   head + codex_tokens(at(-1, 10, 20), 1000, 100, 1000, 100) +
                       codex_tokens(at(0, 10, 20), 3000, 300, 2000, 200));
  const auto yesterday = row("Codex CLI", row_time(-1, 10, 0), row_time(-1, 10, 30), "codex");
  enrich(yesterday);

  std::optional<records::UsageEntry> own;
  for (const auto& e : tools->fetch_ccusage_sessions("codex", day, platform::local_today()))
    if (e.id == rel) own = e;
  ASSERT_TRUE(own);
  Row r = get(yesterday);
  EXPECT_EQ(r.get_text("enrichment_status"), "matched");
  EXPECT_EQ(r.get_text("enrichment_external_id"), rel);
  EXPECT_EQ(r.get_int("tokens_total"), 1100);
  EXPECT_EQ(r.get_int("tokens_total"), std::get<std::int64_t>(own->tokens.total()));
  EXPECT_NEAR(*r.get_real("cost_usd"), test::number_of(own->cost), 1e-12);
}

}  // namespace
}  // namespace tavrolin::enrichment
