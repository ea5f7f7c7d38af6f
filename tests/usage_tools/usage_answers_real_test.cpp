// The shared usage answers in front of the real ccusage: every answer given
// without a run, or from a kept run, is the one a fresh run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "support/env_lookup.h"
#include "support/real_ccusage.h"
#include "support/temp_dir.h"
#include "support/usage_entries.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/usage_tools/learned_prices.h"
#include "tavrolin/usage_tools/usage_answers.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/time.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
using records::TokenFigure;
using test::EnvRunner;
using test::TempDir;
using util::Json;

namespace {

namespace fs = std::filesystem;

// Log timestamps as the tools write them: milliseconds and "Z".
std::string log_time(util::Micros at) {
  // The time is cut to a whole second before formatting, and the first 19 characters,
  // "YYYY-MM-DDTHH:MM:SS", are kept, so whatever follows the seconds is dropped and the
  // milliseconds can be put on by hand.
  const std::string whole = util::format_utc_iso(at / 1'000'000 * 1'000'000).substr(0, 19);
  // Adding 1000 and dropping the first digit pads to three places: 7 ms gives 1007, then "007".
  const std::string ms = std::to_string(1000 + at / 1000 % 1000).substr(1);
  return whole + "." + ms + "Z";
}

// The pair of conv and n is the reply's identity: it makes both the message id and the request id,
// so two calls with the same pair write copies of one reply, whatever their time or output. Input
// tokens are 100 * n, so a lost or doubled reply shows in the sums.
std::string claude_reply(const std::string& conv, int n, util::Micros at, int output = 50) {
  Json line = {{"type", "assistant"},
               {"sessionId", conv},
               {"timestamp", log_time(at)},
               {"cwd", "/home/me/proj"},
               {"requestId", "req_" + conv + "_" + std::to_string(n)},
               {"message",
                {{"id", "msg_" + conv + "_" + std::to_string(n)},
                 {"model", "claude-sonnet-4-20250514"},
                 {"usage",
                  {{"input_tokens", 100 * n}, {"output_tokens", output}, {"cache_creation_input_tokens", 10},
                   {"cache_read_input_tokens", 1000}}}}}};
  return line.dump();  // compact, as the tool writes it
}

// The stream is a temporary, closed at the end of the statement, so the line is in the file before
// the caller goes on. Writing also moves the modification time to now: a set_age must follow the
// append, not precede it.
void append(const fs::path& file, const std::string& line) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::app | std::ios::binary) << line << "\n";
}

// Counted back from the file clock's own now, whose epoch may differ from the system clock's. A
// file left with a time of just now keeps exact callers from reusing an answer that depends on it.
void set_age(const fs::path& file, int seconds) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

class UsageAnswersRealCcusage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const auto found = test::real_ccusage_dir(scratch.path(), why);
    if (!found) GTEST_SKIP() << why;
    settings.is_windows = platform::is_windows();
    settings.vendor_root = records::find_vendor_root({util::path_to_utf8(*found)}, settings.is_windows);
    ASSERT_TRUE(settings.vendor_root.has_value());
    settings.node_bin = util::path_to_utf8(*found / records::node_exe_name(settings.is_windows));
    settings.npx_bin = scratch.str("npx-must-not-run");
    settings.enrichment_subprocess_timeout_seconds = 120;
    settings.claude_projects_dir = util::path_to_utf8(home / ".claude" / "projects");
    settings.codex_sessions_dir = util::path_to_utf8(home / ".codex" / "sessions");
    settings.gemini_tmp_dir = util::path_to_utf8(home / ".gemini" / "tmp");
    fs::create_directories(home);
    const std::string h = util::path_to_utf8(home);
    runner = std::make_unique<EnvRunner>(std::map<std::string, std::string>{
        {"HOME", h}, {"USERPROFILE", h}, {"CLAUDE_CONFIG_DIR", util::path_to_utf8(home / ".claude")},
        {"CODEX_HOME", util::path_to_utf8(home / ".codex")}, {"NO_COLOR", "1"}});
    fresh_runner = std::make_unique<EnvRunner>(std::map<std::string, std::string>{
        {"HOME", h}, {"USERPROFILE", h}, {"CLAUDE_CONFIG_DIR", util::path_to_utf8(home / ".claude")},
        {"CODEX_HOME", util::path_to_utf8(home / ".codex")}, {"NO_COLOR", "1"}});
    tools = std::make_unique<UsageTools>(settings, *runner);
    fresh = std::make_unique<UsageTools>(settings, *fresh_runner);
    // The folders as the agent derives them from the same variables.
    answers = std::make_unique<UsageAnswers>(
        *tools, ccusage_tool_roots(h, test::env_of({{"CLAUDE_CONFIG_DIR", util::path_to_utf8(home / ".claude")}, {"CODEX_HOME", util::path_to_utf8(home / ".codex")}})),
        AnswerOptions{.max_answers = 64, .unknown_display_seconds = 5, .bypass = false});
  }

  // The service's answer and a fresh run's, for one question; the number of entries.
  std::size_t expect_same(UsageFetcher& through, const std::string& slug, const std::string& since, const std::string& until,
                   const char* what) {
    records::UsageEntries cached = through.fetch_ccusage_sessions(slug, since, until);
    records::UsageEntries direct = fresh->fetch_ccusage_sessions(slug, since, until);
    EXPECT_EQ(cached, direct) << what << " " << slug << " " << since;
    return direct.size();
  }

  TempDir scratch;
  fs::path home = scratch.path() / "home";
  records::Settings settings;
  std::unique_ptr<EnvRunner> runner, fresh_runner;
  std::unique_ptr<UsageTools> tools, fresh;
  std::unique_ptr<UsageAnswers> answers;
};

TEST_F(UsageAnswersRealCcusage, AnswersEqualFreshRuns) {
  const std::string today = platform::local_today();
  const std::string tomorrow = util::add_days(today, 1).value();
  const std::string yesterday = util::add_days(today, -1).value();
  const util::Micros now = util::now_micros();
  if (platform::local_date(now - util::Micros{2400} * 1'000'000) != today) GTEST_SKIP() << "too close to midnight";
  const fs::path conv = home / ".claude" / "projects" / "-home-me-proj" / "c-today.jsonl";
  const fs::path old = home / ".claude" / "projects" / "-home-me-proj" / "c-old.jsonl";
  // A conversation of ten days ago whose file has not changed since.
  append(old, claude_reply("c-old", 1, now - util::Micros{10} * 86400 * 1'000'000));
  set_age(old, 10 * 86400);

  // Nothing in the window: no run, and the tool would have said nothing either.
  expect_same(answers->exact(), "claude", today, tomorrow, "only an old file");
  expect_same(answers->exact(), "codex", today, tomorrow, "no Codex folder");
  EXPECT_EQ(runner->runs, 0);

  append(conv, claude_reply("c-today", 1, now - util::Micros{2400} * 1'000'000));
  set_age(conv, 2300);
  EXPECT_EQ(expect_same(answers->exact(), "claude", today, tomorrow, "a conversation today"), 1u);
  EXPECT_EQ(runner->runs, 1);
  expect_same(answers->exact(), "claude", today, tomorrow, "asked again");
  expect_same(answers->display(), "claude", today, tomorrow, "asked again by the display");
  EXPECT_EQ(runner->runs, 1);
  // The old conversation's own day still runs (its file is in that window).
  expect_same(answers->exact(), "claude", util::add_days(today, -10).value(), util::add_days(today, -9).value(),
              "the old conversation's day");
  EXPECT_EQ(runner->runs, 2);

  // A reply appended, and the old conversation resumed today.
  append(conv, claude_reply("c-today", 2, now - util::Micros{1800} * 1'000'000));
  set_age(conv, 1700);
  append(old, claude_reply("c-old", 2, now - util::Micros{1200} * 1'000'000));
  set_age(old, 1100);
  EXPECT_EQ(expect_same(answers->exact(), "claude", today, tomorrow, "after an append and a resume"), 2u);
  expect_same(answers->exact(), "claude", yesterday, today, "yesterday");
  EXPECT_EQ(runner->runs, 4);
  expect_same(answers->exact(), "claude", today, tomorrow, "unchanged since");
  expect_same(answers->exact(), "claude", yesterday, today, "yesterday, unchanged since");
  EXPECT_EQ(runner->runs, 4);
  EXPECT_EQ(fresh_runner->runs, 10);  // the same questions, each run afresh
}

TEST_F(UsageAnswersRealCcusage, LiveFiguresBetweenRunsEqualAFreshRunsTokens) {
  const std::string today = platform::local_today();
  const std::string tomorrow = util::add_days(today, 1).value();
  const util::Micros now = util::now_micros();
  if (platform::local_date(now - util::Micros{600} * 1'000'000) != today) GTEST_SKIP() << "too close to midnight";
  const fs::path conv = home / ".claude" / "projects" / "-home-me-proj" / "c-live.jsonl";
  append(conv, claude_reply("c-live", 1, now - util::Micros{600} * 1'000'000));
  append(conv, claude_reply("c-live", 2, now - util::Micros{300} * 1'000'000, 1));  // streaming: a placeholder
  set_age(conv, 200);
  logs::LogCache cache;
  UsageAnswers live(
      *tools, ccusage_tool_roots(util::path_to_utf8(home), test::env_of({{"CLAUDE_CONFIG_DIR", util::path_to_utf8(home / ".claude")}})),
      AnswerOptions{.bypass = false}, [] { return 0.0; }, {},
      [&](const std::string& slug, const records::UsageEntries& entries) {
        return read_conversation_tokens(settings, slug, entries, 0, &cache);
      });
  ASSERT_EQ(live.display().fetch_ccusage_sessions("claude", today, tomorrow).size(), 1u);
  EXPECT_EQ(runner->runs, 1);
  append(conv, claude_reply("c-live", 2, now - util::Micros{300} * 1'000'000, 700));  // its final copy
  append(conv, claude_reply("c-live", 3, now - util::Micros{100} * 1'000'000));
  set_age(conv, 50);
  const records::UsageEntries between = live.display().fetch_ccusage_sessions("claude", today, tomorrow);
  EXPECT_EQ(runner->runs, 1);
  EXPECT_EQ(live.stats().live, 1u);
  const records::UsageEntries direct = fresh->fetch_ccusage_sessions("claude", today, tomorrow);
  ASSERT_EQ(between.size(), 1u);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(between[0].tokens[TokenFigure::Input], direct[0].tokens[TokenFigure::Input]);
  EXPECT_EQ(between[0].tokens[TokenFigure::Output], direct[0].tokens[TokenFigure::Output]);
  EXPECT_EQ(between[0].tokens[TokenFigure::CacheCreation], direct[0].tokens[TokenFigure::CacheCreation]);
  EXPECT_EQ(between[0].tokens[TokenFigure::CacheRead], direct[0].tokens[TokenFigure::CacheRead]);
  EXPECT_EQ(between[0].tokens.total(), direct[0].tokens.total());
  // One model at one price: the cost per weight carries over exactly.
  EXPECT_NEAR(between[0].cost_to_apportion.value_or(-1), direct[0].cost_to_apportion.value_or(-2), 1e-9);
  // The figures at close come from a run.
  EXPECT_EQ(live.exact().fetch_ccusage_sessions("claude", today, tomorrow), direct);
  EXPECT_EQ(runner->runs, 2);
}

// A reply of `model` as Claude Code writes it, its cache writes of one
// lifetime (one hour when `hour_writes`).
std::string claude_model_reply(const std::string& conv, int n, util::Micros at, const std::string& model,
                               bool hour_writes) {
  const int writes = 400 + 37 * n;
  Json line = {{"type", "assistant"},
               {"sessionId", conv},
               {"timestamp", log_time(at)},
               {"cwd", "/home/me/proj"},
               {"requestId", "req_" + conv + "_" + std::to_string(n)},
               {"message",
                {{"id", "msg_" + conv + "_" + std::to_string(n)},
                 {"model", model},
                 {"usage",
                  {{"input_tokens", 11 * n + 3},
                   {"output_tokens", 90 + 13 * n},
                   {"cache_creation_input_tokens", writes},
                   {"cache_read_input_tokens", 5000 + 101 * n},
                   {"cache_creation",
                    {{"ephemeral_5m_input_tokens", hour_writes ? 0 : writes},
                     {"ephemeral_1h_input_tokens", hour_writes ? writes : 0}}}}}}}};
  return line.dump();
}

// Learned prices give the tool's own cost: two models (one writing its cache
// for five minutes, one for an hour) over several days, learned from one
// answer, price what the conversations wrote since exactly as a fresh run of
// the tool does, without running it; the close's figures are a run's.
TEST_F(UsageAnswersRealCcusage, LearnedPricesGiveTheToolsOwnCostBetweenRuns) {
  const std::string today = platform::local_today();
  const std::string tomorrow = util::add_days(today, 1).value();
  const std::string since = util::add_days(today, -3).value();
  const util::Micros now = util::now_micros();
  const util::Micros day = util::Micros{86400} * 1'000'000;
  const util::Micros minute = util::Micros{60} * 1'000'000;
  const fs::path project = home / ".claude" / "projects" / "-home-me-proj";
  const std::string sonnet = "claude-sonnet-4-20250514", opus = "claude-opus-4-5-20251101";
  // c-a: sonnet over three days, then opus today; c-b: opus with one-hour writes today.
  int n = 0;
  for (int d = 3; d >= 1; --d) append(project / "c-a.jsonl", claude_model_reply("c-a", ++n, now - d * day, sonnet, false));
  append(project / "c-a.jsonl", claude_model_reply("c-a", ++n, now - 20 * minute, opus, false));
  append(project / "c-b.jsonl", claude_model_reply("c-b", ++n, now - 15 * minute, opus, true));
  append(project / "c-b.jsonl", claude_model_reply("c-b", ++n, now - 14 * minute, opus, true));
  set_age(project / "c-a.jsonl", 600);
  set_age(project / "c-b.jsonl", 600);
  logs::LogCache cache;
  LearnedPrices prices;
  double clock = 0;
  UsageAnswers live(
      *tools, ccusage_tool_roots(util::path_to_utf8(home), test::env_of({{"CLAUDE_CONFIG_DIR", util::path_to_utf8(home / ".claude")}})),
      AnswerOptions{.prices = &prices, .bypass = false}, [&] { return clock; }, {},
      [&](const std::string& slug, const records::UsageEntries& entries) {
        return read_conversation_tokens(settings, slug, entries, 0, &cache);
      });
  ASSERT_EQ(live.display().fetch_ccusage_sessions("claude", since, tomorrow).size(), 2u);
  EXPECT_EQ(runner->runs, 1);

  // The learned prices against the tool's cost of every conversation and model it reported.
  const records::UsageEntries first = fresh->fetch_ccusage_sessions("claude", since, tomorrow);
  int checked = 0;
  for (const auto& [key, row] : price_rows(first, read_conversation_tokens(settings, "claude", first, 0, &cache))) {
    const auto p = prices.prices("claude", key.second);
    ASSERT_TRUE(p) << key.second;
    EXPECT_NEAR(cost_at(row.tokens, *p), row.cost, 1e-9 * row.cost) << key.first << " " << key.second;
    ++checked;
  }
  EXPECT_EQ(checked, 3);

  // Both conversations write on, c-a in both models; a minute later the
  // display is answered without a run.
  append(project / "c-a.jsonl", claude_model_reply("c-a", ++n, now - 5 * minute, sonnet, false));
  append(project / "c-a.jsonl", claude_model_reply("c-a", ++n, now - 4 * minute, opus, false));
  append(project / "c-b.jsonl", claude_model_reply("c-b", ++n, now - 3 * minute, opus, true));
  set_age(project / "c-a.jsonl", 200);
  set_age(project / "c-b.jsonl", 150);
  clock = 60;
  const records::UsageEntries between = live.display().fetch_ccusage_sessions("claude", since, tomorrow);
  EXPECT_EQ(runner->runs, 1);
  const records::UsageEntries direct = fresh->fetch_ccusage_sessions("claude", since, tomorrow);
  ASSERT_EQ(between.size(), direct.size());
  for (const records::UsageEntry& d : direct) {
    const auto b = std::find_if(between.begin(), between.end(), [&](const records::UsageEntry& e) { return e.id == d.id; });
    ASSERT_NE(b, between.end()) << *d.id;
    EXPECT_EQ(b->tokens.total(), d.tokens.total()) << *d.id;
    const double want = d.cost_to_apportion.value_or(-1);
    EXPECT_NEAR(b->cost_to_apportion.value_or(-2), want, 1e-9 * want) << *d.id;
  }
  // At close: the tool's own figures.
  EXPECT_EQ(live.exact().fetch_ccusage_sessions("claude", since, tomorrow), direct);
  EXPECT_EQ(runner->runs, 2);
}

// A past day's answer is told by the files that can answer it alone: today's
// conversation growing starts no run, while a change to a conversation of the
// day (an old subagent log deleted, the conversation resumed today) does.
TEST_F(UsageAnswersRealCcusage, PastDayOutlivesTodaysGrowthButNotItsOwnConversations) {
  const std::string today = platform::local_today();
  const std::string yesterday = util::add_days(today, -1).value();
  const util::Micros now = util::now_micros();
  const util::Micros day_start = platform::local_day_start(yesterday).value();
  const util::Micros today_start = platform::local_day_start(today).value();
  const util::Micros hour = util::Micros{3600} * 1'000'000;
  const fs::path project = home / ".claude" / "projects" / "-home-me-proj";
  const fs::path past = project / "c-past.jsonl";
  const fs::path sub = project / "c-past" / "subagents" / "agent-a1.jsonl";
  const fs::path growing = project / "c-now.jsonl";
  // Yesterday's conversation, its subagent log written ten days ago.
  append(past, claude_reply("c-past", 1, day_start + 12 * hour));
  append(past, claude_reply("c-past", 2, day_start + 13 * hour));
  fs::last_write_time(past, fs::file_time_type::clock::now() -
                                std::chrono::duration_cast<fs::file_time_type::duration>(
                                    std::chrono::microseconds(now - (day_start + 13 * hour))));
  append(sub, claude_reply("c-past", 9, now - 10 * 24 * hour));
  set_age(sub, 10 * 86400);
  // Today's conversation, growing.
  const util::Micros later = std::max(now - util::Micros{60} * 1'000'000, today_start + 1'000'000);
  append(growing, claude_reply("c-now", 1, later));
  // The folders as the agent derives them once projects/ is there.
  answers = std::make_unique<UsageAnswers>(
      *tools, ccusage_tool_roots(util::path_to_utf8(home), test::env_of({{"CLAUDE_CONFIG_DIR", util::path_to_utf8(home / ".claude")}})),
      AnswerOptions{.bypass = false});

  EXPECT_EQ(expect_same(answers->exact(), "claude", yesterday, today, "yesterday"), 1u);
  EXPECT_EQ(runner->runs, 1);
  for (int n = 2; n < 5; ++n) {
    append(growing, claude_reply("c-now", n, later));
    expect_same(answers->exact(), "claude", yesterday, today, "yesterday while today's conversation grows");
    expect_same(answers->display(), "claude", yesterday, today, "the same, for the display");
  }
  EXPECT_EQ(runner->runs, 1);

  fs::remove(sub);
  expect_same(answers->exact(), "claude", yesterday, today, "an old subagent log of yesterday's deleted");
  EXPECT_EQ(runner->runs, 2);
  expect_same(answers->exact(), "claude", yesterday, today, "asked again");
  EXPECT_EQ(runner->runs, 2);

  append(past, claude_reply("c-past", 3, later));
  EXPECT_EQ(expect_same(answers->exact(), "claude", yesterday, today, "yesterday's conversation resumed today"), 1u);
  EXPECT_EQ(runner->runs, 3);

  // A conversation begun today that copies one of yesterday's replies (a
  // fork) is weighed with yesterday's: its growth starts a run.
  const fs::path fork = project / "c-fork.jsonl";
  append(fork, claude_reply("c-past", 1, later));
  expect_same(answers->exact(), "claude", yesterday, today, "a fork begun today");
  EXPECT_EQ(runner->runs, 4);
  append(fork, claude_reply("c-fork", 1, later));
  expect_same(answers->exact(), "claude", yesterday, today, "the fork grown");
  EXPECT_EQ(runner->runs, 5);
  EXPECT_EQ(fresh_runner->runs, 12);
}

// One turn's token event of a Codex rollout, compact as Codex writes it: the
// running total and the turn's own figures.
std::string codex_tokens(util::Micros at, std::array<int, 4> total, std::array<int, 4> last) {
  // The figures come in the order input, cached input, output, reasoning. Cached input is part of
  // input and reasoning part of output, so the total adds only the first and third: {1000, 200,
  // 100, 40} gives 1100.
  auto usage = [](const std::array<int, 4>& t) {
    return Json{{"input_tokens", t[0]}, {"cached_input_tokens", t[1]}, {"output_tokens", t[2]},
                {"reasoning_output_tokens", t[3]}, {"total_tokens", t[0] + t[2]}};
  };
  return Json{{"timestamp", log_time(at)},
              {"type", "event_msg"},
              {"payload",
               {{"type", "token_count"},
                {"info", {{"total_token_usage", usage(total)}, {"last_token_usage", usage(last)},
                          {"model_context_window", 258400}}},
                {"rate_limits", nullptr}}}}
      .dump();
}

// Codex's live figures between runs: the reader's movements of the running
// total added to the last answer give a fresh run's tokens, a repeated token
// event counted once.
TEST_F(UsageAnswersRealCcusage, CodexLiveFiguresBetweenRunsEqualAFreshRunsTokens) {
  const std::string today = platform::local_today();
  const std::string tomorrow = util::add_days(today, 1).value();
  const util::Micros now = util::now_micros();
  const util::Micros start = std::max(now - util::Micros{600} * 1'000'000,
                                      platform::local_day_start(today).value() + 1'000'000);
  const std::string id = "019ce299-7e70-7a13-9314-042ed6725303";
  const std::string folder = today.substr(0, 4) + "/" + today.substr(5, 2) + "/" + today.substr(8, 2);
  const fs::path rollout = home / ".codex" / "sessions" / util::path_from_utf8(folder) /
                           ("rollout-" + today + "T00-00-00-" + id + ".jsonl");
  append(rollout, Json{{"timestamp", log_time(start)},
                       {"type", "session_meta"},
                       {"payload", {{"id", id}, {"timestamp", log_time(start)}, {"cwd", "/home/me/proj"},
                                    {"originator", "codex_cli_rs"}, {"cli_version", "0.114.0"},
                                    {"source", "cli"}, {"model_provider", "openai"}}}}
                      .dump());
  append(rollout, Json{{"timestamp", log_time(start + 1000)},
                       {"type", "turn_context"},
                       {"payload", {{"turn_id", "t1"}, {"cwd", "/home/me/proj"}, {"model", "gpt-5"}}}}
                      .dump());
  append(rollout, codex_tokens(start + 5'000'000, {1000, 200, 100, 40}, {1000, 200, 100, 40}));
  set_age(rollout, 200);
  logs::LogCache cache;
  UsageAnswers live(
      *tools, ccusage_tool_roots(util::path_to_utf8(home), test::env_of({{"CODEX_HOME", util::path_to_utf8(home / ".codex")}})),
      AnswerOptions{.bypass = false}, [] { return 0.0; }, {},
      [&](const std::string& slug, const records::UsageEntries& entries) {
        return read_conversation_tokens(settings, slug, entries, 0, &cache);
      });
  ASSERT_EQ(live.display().fetch_ccusage_sessions("codex", today, tomorrow).size(), 1u);
  EXPECT_EQ(runner->runs, 1);
  append(rollout, codex_tokens(start + 5'500'000, {1000, 200, 100, 40}, {1000, 200, 100, 40}));  // repeated
  append(rollout, codex_tokens(start + 65'000'000, {2500, 1200, 250, 90}, {1500, 1000, 150, 50}));
  append(rollout, Json{{"timestamp", log_time(start + 66'000'000)},
                       {"type", "turn_context"},
                       {"payload", {{"turn_id", "t2"}, {"cwd", "/home/me/proj"}, {"model", "gpt-5-codex"}}}}
                      .dump());
  append(rollout, codex_tokens(start + 90'000'000, {4000, 2000, 400, 100}, {1500, 800, 150, 10}));
  set_age(rollout, 50);
  const records::UsageEntries between = live.display().fetch_ccusage_sessions("codex", today, tomorrow);
  EXPECT_EQ(runner->runs, 1);
  EXPECT_EQ(live.stats().live, 1u);
  const records::UsageEntries direct = fresh->fetch_ccusage_sessions("codex", today, tomorrow);
  ASSERT_EQ(between.size(), 1u);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(test::count_of(direct[0].tokens[TokenFigure::Input]), 4000 - 2000);
  EXPECT_EQ(between[0].tokens[TokenFigure::Input], direct[0].tokens[TokenFigure::Input]);
  EXPECT_EQ(between[0].tokens[TokenFigure::Output], direct[0].tokens[TokenFigure::Output]);
  EXPECT_EQ(between[0].tokens[TokenFigure::CacheCreation], direct[0].tokens[TokenFigure::CacheCreation]);
  EXPECT_EQ(between[0].tokens[TokenFigure::CacheRead], direct[0].tokens[TokenFigure::CacheRead]);
  EXPECT_EQ(between[0].tokens.total(), direct[0].tokens.total());
  // The figures at close come from a run.
  EXPECT_EQ(live.exact().fetch_ccusage_sessions("codex", today, tomorrow), direct);
  EXPECT_EQ(runner->runs, 2);
}

}  // namespace
