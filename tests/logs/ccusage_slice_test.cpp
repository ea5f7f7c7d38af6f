// Day slicing against the real ccusage: the figures a session gets after its
// conversation is cut to the session's days must be those of the days alone,
// whether the tool reports lifetime totals picked by last activity (20.0.20,
// --until inclusive) or, as later versions do, only the window's figures.
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "support/real_ccusage.h"
#include "support/usage_entries.h"
#include "support/usage_records.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::logs {

using records::TokenCounts;
using records::TokenFigure;
using records::UsageEntry;
using records::Value;

namespace {

namespace fs = std::filesystem;
using test::LogHome;
using test::write_file;
using util::Json;

// What the caller does with a sliced usage (the rule the slicing serves):
// tokens from the window, the tool's cost scaled by window weight over the
// tool's own lifetime weight (the reader's when the tool's is smaller).
struct Apportioned {
  std::int64_t tokens_total;
  double cost;
  bool untouched;
};
Apportioned apportion(const UsageEntry& entry, const std::optional<figures::SlicedUsage>& s, const std::string& slug) {
  // "totalCost", or the older "costUSD" when that is absent.
  double cost = test::number_of(entry.cost);
  std::int64_t total = test::count_of(entry.tokens.total());
  if (!s || s->lifetime_weight <= 0 || s->window_total == s->lifetime_total || s->window_total > total)
    return {total, cost, true};
  auto theirs = figures::weight_reported(entry.counts, s->cache_write_1h_share, slug);
  double denominator = (!theirs || *theirs < s->window_weight) ? s->lifetime_weight : *theirs;
  return {s->fields[TokenFigure::Total], cost * s->window_weight / std::max(denominator, 1e-9), false};
}

class CcusageSlicing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const auto found = test::real_ccusage_dir(tools_.path(), why);
    if (!found) GTEST_SKIP() << why;
    const fs::path vendor = *found;
    settings().is_windows = platform::is_windows();
    settings().vendor_root = vendor.string();
    settings().node_bin = (vendor / records::node_exe_name(settings().is_windows)).string();
    settings().npx_bin = (tools_.path() / "npx-must-not-run").string();
    settings().enrichment_subprocess_timeout_seconds = 120;
  }

  records::Settings& settings() { return home_.settings; }

  // ccusage run on `home` (its .claude and .codex folders).
  records::UsageEntries fetch(const LogHome& home, const std::string& slug, const std::string& since,
                     const std::string& until) {
    std::string h = home.dir.path().string();
    test::EnvRunner runner({{"HOME", h},
                       {"USERPROFILE", h},
                       {"CLAUDE_CONFIG_DIR", (home.dir.path() / ".claude").string()},
                       {"CODEX_HOME", (home.dir.path() / ".codex").string()},
                       {"TZ", "UTC"},
                       {"NO_COLOR", "1"}});
    records::Settings s = settings();
    return usage_tools::fetch_ccusage_sessions(s, runner, slug, since, until, {});
  }

  // Any ccusage command on `home`, for its JSON.
  Json run_json(const LogHome& home, const std::vector<std::string>& args) {
    std::string h = home.dir.path().string();
    test::EnvRunner runner({{"HOME", h},
                            {"USERPROFILE", h},
                            {"CLAUDE_CONFIG_DIR", (home.dir.path() / ".claude").string()},
                            {"TZ", "UTC"},
                            {"NO_COLOR", "1"}});
    std::vector<std::string> argv{"ccusage"};
    argv.insert(argv.end(), args.begin(), args.end());
    return usage_tools::detail::run_usage_tool_json(settings(), runner, argv, 120);
  }

  LogHome home_;
  test::TempDir tools_;
};

std::string claude_reply(const std::string& ts, int n, int in, int out, int read, int create) {
  return "{\"type\":\"assistant\",\"timestamp\":\"" + ts + "\",\"sessionId\":\"c-1\",\"requestId\":\"req_" +
         std::to_string(n) + "\",\"cwd\":\"/home/me/proj\",\"version\":\"2.0.0\",\"message\":{\"id\":\"msg_" +
         std::to_string(n) + "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-20250514\","
         "\"usage\":{\"input_tokens\":" + std::to_string(in) + ",\"output_tokens\":" + std::to_string(out) +
         ",\"cache_read_input_tokens\":" + std::to_string(read) + ",\"cache_creation_input_tokens\":" +
         std::to_string(create) + "}}}\n";
}

TEST_F(CcusageSlicing, ClaudeConversationResumedOnALaterDay) {
  const std::string day1 = claude_reply("2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +
                           claude_reply("2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +  // repeated block
                           claude_reply("2026-03-10T13:00:00.000Z", 2, 300, 70, 4000, 600);
  const std::string day2 = claude_reply("2026-03-11T12:00:00.000Z", 3, 20, 400, 9000, 50) +
                           claude_reply("2026-03-11T12:30:00.000Z", 4, 8, 30, 2000, 0);
  write_file(home_.claude() / "-home-me-proj" / "c-1.jsonl", day1 + day2);
  // The same replies of the second day alone: what the session's figures must be.
  LogHome alone;
  write_file(alone.claude() / "-home-me-proj" / "c-1.jsonl", day2);

  auto lifetime = fetch(home_, "claude", "2026-03-11", "2026-03-12");
  auto window_only = fetch(alone, "claude", "2026-03-11", "2026-03-12");
  ASSERT_EQ(lifetime.size(), 1u);
  ASSERT_EQ(window_only.size(), 1u);
  const UsageEntry& entry = lifetime[0];
  const UsageEntry& truth = window_only[0];
  ASSERT_GT(test::number_of(truth.cost), 0.0);
  // This ccusage reports the lifetime of a conversation picked by its last day.
  ASSERT_GT(std::get<std::int64_t>(entry.tokens.total()), std::get<std::int64_t>(truth.tokens.total()));

  auto sliced = figures::slice_usage(settings(), "claude", "c-1", "2026-03-11", "2026-03-12");
  ASSERT_TRUE(sliced);
  // The reader's lifetime is the tool's: one denominator for tokens and cost.
  EXPECT_EQ(sliced->lifetime_total, std::get<std::int64_t>(entry.tokens.total()));
  EXPECT_NEAR(*figures::weight_reported(entry.counts, sliced->cache_write_1h_share, "claude"), sliced->lifetime_weight, 1e-6);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::Input]}, truth.tokens[TokenFigure::Input]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::Output]}, truth.tokens[TokenFigure::Output]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::CacheRead]}, truth.tokens[TokenFigure::CacheRead]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::CacheCreation]}, truth.tokens[TokenFigure::CacheCreation]);

  // With lifetime totals (this version) and with window-only totals (later ones).
  for (const UsageEntry* reported : {&entry, &truth}) {
    auto a = apportion(*reported, sliced, "claude");
    EXPECT_FALSE(a.untouched);
    EXPECT_EQ(a.tokens_total, std::get<std::int64_t>(truth.tokens.total()));
    EXPECT_NEAR(a.cost, std::get<double>(truth.cost), 1e-9);
  }

  // A window holding the whole conversation leaves the tool's figures as they are.
  auto both_days = fetch(home_, "claude", "2026-03-10", "2026-03-12");
  ASSERT_EQ(both_days.size(), 1u);
  auto whole = figures::slice_usage(settings(), "claude", "c-1", "2026-03-10", "2026-03-12");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->window_total, whole->lifetime_total);
  auto a = apportion(both_days[0], whole, "claude");
  EXPECT_TRUE(a.untouched);
  EXPECT_EQ(a.cost, std::get<double>(both_days[0].cost));
}

// A reply as Claude Code streams it: every copy repeats the message and
// request ids; the early ones hold a placeholder output count.
std::string streamed_copy(const std::string& ts, const std::string& msg, int in, int out, int read, int create) {
  return "{\"parentUuid\":\"p\",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":\"/home/me/proj\","
         "\"sessionId\":\"c-2\",\"version\":\"2.1.9\",\"message\":{\"model\":\"claude-opus-4-5-20251101\",\"id\":\"" +
         msg + "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"x\"}],"
         "\"stop_reason\":null,\"usage\":{\"input_tokens\":" + std::to_string(in) + ",\"cache_creation_input_tokens\":" +
         std::to_string(create) + ",\"cache_read_input_tokens\":" + std::to_string(read) +
         ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" + std::to_string(create) +
         ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" + std::to_string(out) +
         ",\"service_tier\":\"standard\"}},\"requestId\":\"req_" + msg + "\",\"type\":\"assistant\",\"uuid\":\"u-" + msg +
         "\",\"timestamp\":\"" + ts + "\"}\n";
}

TEST_F(CcusageSlicing, StreamedClaudeRepliesCountAsTheToolCountsThem) {
  const std::string summary = "{\"type\":\"summary\",\"summary\":\"Build fix\",\"leafUuid\":\"u-x\"}\n";
  std::string run_together = streamed_copy("2026-03-10T12:00:01.000Z", "msg_a", 8, 50, 78296, 469);
  run_together.pop_back();  // a copy and a summary written on one line
  write_file(home_.claude() / "-home-me-proj" / "c-2.jsonl",
             streamed_copy("2026-03-10T12:00:00.000Z", "msg_a", 8, 4, 78296, 469) + run_together + summary +
                 streamed_copy("2026-03-10T12:00:02.000Z", "msg_b", 3, 1, 78765, 120) +
                 streamed_copy("2026-03-10T12:00:02.500Z", "msg_a", 8, 67, 78296, 469) +
                 streamed_copy("2026-03-10T12:00:03.000Z", "msg_b", 3, 1, 78765, 120) +
                 "{\"type\":\"file-history-snapshot\",\"messageId\":\"m\",\"snapshot\":{}}\n" +
                 streamed_copy("2026-03-11T09:00:00.000Z", "msg_c", 10, 2, 79000, 300) +
                 streamed_copy("2026-03-11T09:00:04.000Z", "msg_c", 10, 612, 79000, 300));
  // A subagent log holds the last copy of reply b.
  write_file(home_.claude() / "-home-me-proj" / "c-2" / "subagents" / "agent-a1.jsonl",
             streamed_copy("2026-03-10T12:00:05.000Z", "msg_b", 3, 240, 78765, 120));
  auto entries = fetch(home_, "claude", "2026-03-10", "2026-03-12");
  ASSERT_EQ(entries.size(), 1u);
  const UsageEntry& entry = entries[0];
  // The tool counts each reply's last copy.
  ASSERT_EQ(entry.tokens[TokenFigure::Output], Value{std::int64_t{67 + 240 + 612}});

  auto sliced = figures::slice_usage(settings(), "claude", "c-2", "2026-03-10", "2026-03-12");
  ASSERT_TRUE(sliced);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::Input]}, entry.tokens[TokenFigure::Input]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::Output]}, entry.tokens[TokenFigure::Output]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::CacheRead]}, entry.tokens[TokenFigure::CacheRead]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::CacheCreation]}, entry.tokens[TokenFigure::CacheCreation]);
  EXPECT_EQ(Value{sliced->fields[TokenFigure::Total]}, entry.tokens.total());
  EXPECT_NEAR(*figures::weight_reported(entry.counts, sliced->cache_write_1h_share, "claude"), sliced->lifetime_weight, 1e-6);
  // The second day holds reply c alone, with its real output.
  auto day2 = figures::slice_usage(settings(), "claude", "c-2", "2026-03-11", "2026-03-12");
  ASSERT_TRUE(day2);
  EXPECT_EQ(day2->window, (TokenCounts{10, 612, 79000, 0, 300}));
}

// A Gemini chat file as the CLI writes it: one object, messages in order.
std::string gemini_chat(const std::string& id, const std::vector<std::string>& messages) {
  std::string body;
  for (const auto& m : messages) body += (body.empty() ? "" : ",") + m;
  return "{\"sessionId\":\"" + id + "\",\"projectHash\":\"7e89\",\"startTime\":\"2026-03-10T12:00:00.000Z\","
         "\"lastUpdated\":\"2026-03-11T12:10:00.000Z\",\"messages\":[" + body + "]}";
}
std::string gemini_user(const std::string& id, const std::string& ts) {
  return "{\"id\":\"" + id + "\",\"timestamp\":\"" + ts + "\",\"type\":\"user\",\"content\":\"hi\"}";
}
std::string gemini_reply(const std::string& id, const std::string& ts, const std::string& model, int in, int out,
                         int cached, int thoughts) {
  return "{\"id\":\"" + id + "\",\"timestamp\":\"" + ts + "\",\"type\":\"gemini\",\"content\":\"ok\","
         "\"thoughts\":[],\"tokens\":{\"input\":" + std::to_string(in) + ",\"output\":" + std::to_string(out) +
         ",\"cached\":" + std::to_string(cached) + ",\"thoughts\":" + std::to_string(thoughts) +
         ",\"tool\":0,\"total\":" + std::to_string(in + out + thoughts) + "},\"model\":\"" + model + "\"}";
}

TEST_F(CcusageSlicing, GeminiChatOnTwoDaysGetsEachDaysCostAndTokens) {
  // One chat per model: the weights differ by model. Yesterday a prompt-heavy
  // turn, today output- and thought-heavy turns.
  for (const std::string model : {"gemini-2.5-flash", "gemini-2.5-pro"}) {
    SCOPED_TRACE(model);
    LogHome home;
    const std::string id = "9d2c41e0-" + model;
    write_file(home.gemini() / "7e89" / "chats" / "session-2026-03-10T12-00-9d2c41e0.json",
               gemini_chat(id, {gemini_user("u1", "2026-03-10T12:00:00.000Z"),
                                gemini_reply("g1", "2026-03-10T12:00:05.000Z", model, 24000, 120, 18000, 300),
                                gemini_user("u2", "2026-03-11T12:00:00.000Z"),
                                gemini_reply("g2", "2026-03-11T12:00:09.000Z", model, 26000, 3100, 23500, 2200),
                                gemini_reply("g3", "2026-03-11T12:10:00.000Z", model, 30000, 900, 0, 4100)}));
    settings().gemini_tmp_dir = home.settings.gemini_tmp_dir;
    const Json sessions = run_json(home, {"gemini", "session", "--json", "--since", "2026-03-01", "--until",
                                          "2026-03-31"});
    const Json daily = run_json(home, {"gemini", "daily", "--json", "--since", "2026-03-01", "--until", "2026-03-31"});
    ASSERT_TRUE(sessions.contains("sessions"));
    ASSERT_EQ(sessions["sessions"].size(), 1u);
    const Json& entry = sessions["sessions"][0];
    ASSERT_GT(entry.value("totalCost", 0.0), 0.0);
    ASSERT_TRUE(daily.contains("daily"));
    ASSERT_EQ(daily["daily"].size(), 2u);
    double costs = 0.0;
    for (const Json& day : daily["daily"]) {
      const std::string date = day["date"].get<std::string>();
      SCOPED_TRACE(date);
      const std::string next = date == "2026-03-10" ? "2026-03-11" : "2026-03-12";
      const Json row =
          test::record_json(figures::normalize_entry(settings(), test::usage_entry(entry), std::string("gemini"), util::parse_day_window(date, next)));
      // The day's tokens in the tool's own classes, field by field.
      EXPECT_EQ(row["tokens_input"], day["inputTokens"]);
      EXPECT_EQ(row["tokens_output"], day["outputTokens"]);
      EXPECT_EQ(row["tokens_cache_read"], day["cacheReadTokens"]);
      EXPECT_EQ(row["tokens_cache_creation"], day["cacheCreationTokens"]);
      EXPECT_EQ(row["tokens_total"], day["totalTokens"]);
      EXPECT_EQ(row["models"], model);
      const double cost = day["totalCost"].get<double>();
      ASSERT_GT(cost, 0.0);
      EXPECT_NEAR(row["cost_usd"].get<double>(), cost, cost * 0.01);
      costs += row["cost_usd"].get<double>();
    }
    // The days' rows add up to the chat's own figures.
    EXPECT_NEAR(costs, entry["totalCost"].get<double>(), 1e-9);
    // The tool's reported weight, thoughts included, is the reader's lifetime.
    auto whole = figures::slice_usage(settings(), "gemini", id, "2026-03-10", "2026-03-12");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->lifetime_total, entry["totalTokens"]);
    EXPECT_NEAR(*figures::weight_reported(records::parse_reported_counts(entry), 0.0, "gemini"), whole->lifetime_weight, 1e-6);
  }
}

// A token line: the running total and the turn's own figures (the movement).
std::string codex_tokens(const std::string& ts, int in, int cached, int out, int d_in, int d_cached, int d_out) {
  auto usage = [](int i, int c, int o) {
    return "{\"input_tokens\":" + std::to_string(i) + ",\"cached_input_tokens\":" + std::to_string(c) +
           ",\"output_tokens\":" + std::to_string(o) + ",\"reasoning_output_tokens\":0,\"total_tokens\":" +
           std::to_string(i + o) + "}";
  };
  return "{\"timestamp\":\"" + ts + "\",\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
         "\"total_token_usage\":" + usage(in, cached, out) + ",\"last_token_usage\":" + usage(d_in, d_cached, d_out) +
         ",\"model_context_window\":272000}}}\n";
}

TEST_F(CcusageSlicing, CodexRolloutResumedOnALaterDay) {
  const std::string rel = "2026/03/10/rollout-2026-03-10T10-00-00-aaaa";
  const std::string head =
      "{\"timestamp\":\"2026-03-10T10:00:00.000Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"aaaa\","
      "\"timestamp\":\"2026-03-10T10:00:00.000Z\",\"cwd\":\"/home/me/proj\",\"originator\":\"codex_cli_rs\","
      "\"cli_version\":\"0.50.0\"}}\n"
      "{\"timestamp\":\"2026-03-10T10:00:01.000Z\",\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/home/me/proj\","
      "\"model\":\"gpt-5\"}}\n";
  write_file(home_.codex() / (rel + ".jsonl"),
             head + codex_tokens("2026-03-10T12:00:00.000Z", 1000, 800, 100, 1000, 800, 100) +
                 codex_tokens("2026-03-11T12:00:00.000Z", 3000, 2000, 300, 2000, 1200, 200) +
                 codex_tokens("2026-03-11T12:30:00.000Z", 3500, 2100, 340, 500, 100, 40));
  auto entries = fetch(home_, "codex", "2026-03-11", "2026-03-12");
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].id, rel);
  auto sliced = figures::slice_usage(settings(), "codex", rel, "2026-03-11", "2026-03-12");
  ASSERT_TRUE(sliced);
  // The second day moved the running total by 2500 input (1300 cached) and 240 output.
  EXPECT_EQ(sliced->window, (TokenCounts{1200, 240, 1300, 0, 0}));
  EXPECT_EQ(sliced->lifetime, (TokenCounts{1400, 340, 2100, 0, 0}));
  EXPECT_EQ(sliced->models_in_window, (std::vector<std::string>{"gpt-5"}));
  // This ccusage reports a Codex conversation's figures inside the dates it is
  // asked for (not its lifetime), in the reader's token conventions, and the
  // query may span more days than the session: whatever the report spans, the
  // session gets the window's tokens and the window's share of the cost.
  auto check = [&](const UsageEntry& e, const figures::SlicedUsage& s, std::int64_t window_tokens) {
    double cost = std::get<double>(e.cost);  // this tool reports "costUSD" only
    ASSERT_GT(cost, 0.0);
    auto a = apportion(e, s, "codex");
    EXPECT_EQ(a.tokens_total, window_tokens);
    if (std::get<std::int64_t>(e.tokens.total()) == s.window_total) {
      // A report of exactly the window: the tool's weight is the window's.
      EXPECT_NEAR(*figures::weight_reported(e.counts, s.cache_write_1h_share, "codex"), s.window_weight, 1e-9);
      EXPECT_NEAR(a.cost, cost, 1e-12);
    } else {
      EXPECT_GT(std::get<std::int64_t>(e.tokens.total()), s.window_total);
      EXPECT_GT(a.cost, 0.0);
      EXPECT_LT(a.cost, cost);
    }
  };
  check(entries[0], *sliced, 1200 + 240 + 1300);

  // The first day alone, as a session on that day would be sliced.
  auto day1 = figures::slice_usage(settings(), "codex", rel, "2026-03-10", "2026-03-11");
  ASSERT_TRUE(day1);
  EXPECT_EQ(day1->window, (TokenCounts{200, 100, 800, 0, 0}));
}

}  // namespace
}  // namespace tavrolin::logs
