// Live figures between runs: the reader's gains added to the last answer.
#include "tavrolin/usage_tools/live_delta.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "support/usage_entries.h"
#include "support/wait.h"
#include "tavrolin/usage_tools/usage_answers.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
using records::TokenFigure;
using test::TempDir;
using util::Json;

namespace {

namespace fs = std::filesystem;

const char* kSonnet = "claude-sonnet-4-20250514";
const char* kOpus = "claude-opus-4-20250514";

// An answer as ccusage gives it: sonnet at $3 per million input tokens.
records::UsageEntry claude_entry() {
  return test::parsed_entry(R"({"sessionId":"c1","lastActivity":"2026-12-21T03:00:00.000Z","inputTokens":1000,
    "outputTokens":200,"cacheCreationTokens":100,"cacheReadTokens":10000,"totalTokens":11300,
    "totalCost":0.009375,"modelsUsed":["claude-sonnet-4-20250514"],
    "modelBreakdowns":[{"modelName":"claude-sonnet-4-20250514","inputTokens":1000,"outputTokens":200,
    "cacheCreationTokens":100,"cacheReadTokens":10000,"cost":0.009375}]})");
}

records::TokenCounts tokens(std::int64_t in, std::int64_t out, std::int64_t cw, std::int64_t cr) {
  return records::TokenCounts{.input = in, .output = out, .cache_read = cr, .cache_write_5m = cw};
}

TEST(LiveDelta, GainsAreAddedExactlyAndPricedAtTheConversationsRate) {
  const ConversationTokens before = {{"c1", {{kSonnet, tokens(1000, 200, 100, 10000)}}}};
  const ConversationTokens after = {
      {"c1", {{kSonnet, tokens(1500, 300, 100, 20000)}, {kOpus, tokens(10, 10, 0, 0)}}}};
  records::UsageEntries out = with_live_delta({claude_entry()}, before, after);
  ASSERT_EQ(out.size(), 1u);
  const records::UsageEntry& e = out[0];
  EXPECT_EQ(test::count_of(e.tokens[TokenFigure::Input]), 1510);
  EXPECT_EQ(test::count_of(e.tokens[TokenFigure::Output]), 310);
  EXPECT_EQ(test::count_of(e.tokens[TokenFigure::CacheCreation]), 100);
  EXPECT_EQ(test::count_of(e.tokens[TokenFigure::CacheRead]), 20000);
  EXPECT_EQ(test::count_of(e.tokens.total()), 11300 + (500 + 100 + 10000) + (10 + 10));
  // Sonnet's rate is its breakdown's cost per weight: 0.009375 over
  // 1000 + 5*200 + 1.25*100 + 0.1*10000 = 3125, so $3 per million input.
  const double sonnet = (500 + 5 * 100 + 0.1 * 10000) * 3e-6;
  // Opus is new to the conversation: the conversation's own rate.
  const double opus = (10 + 5 * 10) * 3e-6;
  EXPECT_NEAR(test::number_of(e.cost), 0.009375 + sonnet + opus, 1e-12);
  ASSERT_EQ(e.breakdowns.size(), 2u);
  EXPECT_EQ(e.breakdowns[0].counts.tokens[TokenFigure::Input], 1500.0);
  EXPECT_NEAR(e.breakdowns[0].cost.value_or(0), 0.009375 + sonnet, 1e-12);
  EXPECT_EQ(e.breakdowns[1].model_name, kOpus);
  EXPECT_EQ(e.breakdowns[1].counts.tokens[TokenFigure::Output], 10.0);
  EXPECT_EQ(e.model_names, (std::vector<std::string>{kSonnet, kOpus}));
}

TEST(LiveDelta, ConversationsWithoutAGainOrWithALossStayAsAnswered) {
  const records::UsageEntry entry = claude_entry();
  const ConversationTokens base = {{"c1", {{kSonnet, tokens(1000, 200, 100, 10000)}}}};
  struct Case {
    const char* what;
    ConversationTokens before, after;
  };
  const std::vector<Case> cases = {
      {"unchanged", base, base},
      {"not read before", {}, {{"c1", {{kSonnet, tokens(2000, 200, 100, 10000)}}}}},
      {"not readable now", base, {}},
      {"a count went down (log rewritten)", base, {{"c1", {{kSonnet, tokens(2000, 100, 100, 10000)}}}}},
      {"another conversation grew", base, {{"c1", base.at("c1")}, {"c2", {{kSonnet, tokens(5, 5, 5, 5)}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(with_live_delta({entry}, c.before, c.after), records::UsageEntries{entry}) << c.what;
}

void append(const fs::path& file, const std::string& line) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app | std::ios::binary) << line << "\n";
}

std::string reply(const std::string& id, int input, int output) {
  return Json{{"type", "assistant"},
              {"sessionId", "c1"},
              {"timestamp", "2026-12-21T03:00:00.000Z"},
              {"requestId", "req_" + id},
              {"message",
               {{"id", "msg_" + id},
                {"model", kSonnet},
                {"usage",
                 {{"input_tokens", input}, {"output_tokens", output}, {"cache_creation_input_tokens", 0},
                  {"cache_read_input_tokens", 0}}}}}}
      .dump();
}

TEST(LiveDelta, AStreamedReplyWhoseCopyGrewReplacesItsEarlierCopy) {
  TempDir dir;
  records::Settings settings;
  settings.claude_projects_dir = dir.str("projects");
  const fs::path log = dir.path() / "projects" / "-p" / "c1.jsonl";
  append(log, reply("1", 1000, 200));
  append(log, reply("2", 10, 1));  // a reply being streamed: a placeholder output count
  const records::UsageEntries answer = {claude_entry()};
  const ConversationTokens before = read_conversation_tokens(settings, "claude", answer, 0, nullptr);
  append(log, reply("2", 10, 400));  // its final copy
  append(log, reply("3", 5, 7));
  const ConversationTokens after = read_conversation_tokens(settings, "claude", answer, 0, nullptr);
  const records::UsageEntry e = with_live_delta(answer, before, after)[0];
  EXPECT_EQ(test::count_of(e.tokens[TokenFigure::Input]), 1000 + 5);  // the grown reply's input is not counted twice
  EXPECT_EQ(test::count_of(e.tokens[TokenFigure::Output]), 200 + 399 + 7);  // its output grew by 399
  // Conversations quiet before `active_since`, and slugs the reader does not count, are not read.
  EXPECT_TRUE(read_conversation_tokens(settings, "claude", answer, util::now_micros(), nullptr).empty());
  EXPECT_TRUE(read_conversation_tokens(settings, "gemini", answer, 0, nullptr).empty());
}

// The service between runs: the display gets the last answer plus the
// reader's gains for up to 30 s; exact callers get a run.
TEST(LiveDelta, TheDisplayRunsTheToolAtMostEveryThirtySeconds) {
  TempDir dir;
  const fs::path log = dir.path() / "claude" / "p" / "c1.jsonl";
  append(log, "{}");
  fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::seconds(100));
  struct Inner : UsageFetcher {
    std::atomic<int> runs{0};  // the display's runs are on the service's thread
    records::UsageEntries fetch_ccusage_sessions(const std::string&, const std::string&, const std::string&) override {
      ++runs;
      return {claude_entry()};
    }
    records::UsageEntries fetch_aiusage_sessions(const std::string&, const std::string&, const std::string&) override {
      return {};
    }
  } inner;
  std::int64_t read_output = 200;
  double clock = 0;
  UsageAnswers answers(
      inner, {{"claude", {dir.str("claude")}}}, AnswerOptions{.bypass = false}, [&] { return clock; }, [] { return std::string("2026-12-21"); },
      [&](const std::string&, const records::UsageEntries&) {
        return ConversationTokens{{"c1", {{kSonnet, tokens(1000, read_output, 100, 10000)}}}};
      });
  auto display = [&] { return answers.display().fetch_ccusage_sessions("claude", "2026-12-21", "2026-12-22"); };
  EXPECT_EQ(test::count_of(display()[0].tokens[TokenFigure::Output]), 200);
  EXPECT_EQ(inner.runs, 1);
  // The log grows: within 30 s the reader's gain is added, without a run.
  append(log, "{}");
  fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::seconds(90));
  read_output = 250;
  clock = 29;
  EXPECT_EQ(test::count_of(display()[0].tokens[TokenFigure::Output]), 250);
  EXPECT_EQ(inner.runs, 1);
  EXPECT_EQ(answers.stats().live, 1u);
  // Exact callers (the figures at close) always get a run.
  const records::UsageEntries exact = answers.exact().fetch_ccusage_sessions("claude", "2026-12-21", "2026-12-22");
  EXPECT_EQ(test::count_of(exact[0].tokens[TokenFigure::Output]), 200);
  EXPECT_EQ(inner.runs, 2);
  // That run is the new base: the gain since it is what is added.
  append(log, "{}");
  fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::seconds(80));
  read_output = 260;
  EXPECT_EQ(test::count_of(display()[0].tokens[TokenFigure::Output]), 210);
  clock = 60;  // 30 s after the last run: run again, in the background, the last answer shown meanwhile
  EXPECT_EQ(test::count_of(display()[0].tokens[TokenFigure::Output]), 210);
  EXPECT_TRUE(test::wait_until([&] { return answers.stats().refreshing == 0; }));
  EXPECT_EQ(inner.runs, 3);
  EXPECT_EQ(test::count_of(display()[0].tokens[TokenFigure::Output]), 200);
  // A past day gets no live figures.
  answers.display().fetch_ccusage_sessions("claude", "2026-12-20", "2026-12-21");
  append(log, "{}");
  fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::seconds(70));
  answers.display().fetch_ccusage_sessions("claude", "2026-12-20", "2026-12-21");
  EXPECT_EQ(inner.runs, 5);
}

}  // namespace
