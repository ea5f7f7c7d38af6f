/*
 * Checks that Codex rollout logs, whose token figures are running totals, become dated per-model
 * records of what each total added. The helpers build one JSON line each and a test joins them in
 * order, since the current model and the previous total both carry over from earlier lines. The
 * text is written below a LogHome and read back through codex_records, in one test through
 * slice_usage too. The last tests cover the archived copy and ids that must not reach a file.
 */
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::LogHome;
using test::write_file;

// Doubles as the path below home.codex(), less ".jsonl"; the archived copy is found by its last
// part alone.
const char* kId = "2026/03/10/rollout-2026-03-10T12-00-00-abc";

std::string meta() {
  return "{\"timestamp\":\"2026-03-10T11:59:00.000Z\",\"type\":\"session_meta\",\"payload\":{\"id\":\"abc\","
         "\"originator\":\"codex_cli_rs\",\"cwd\":\"/home/me/proj\"}}\n";
}
std::string turn_context(const std::string& model) {
  return "{\"timestamp\":\"2026-03-10T12:00:00.000Z\",\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/x\","
         "\"model\":\"" + model + "\"}}\n";
}
// Takes cumulative totals, not amounts; an empty ts leaves the timestamp field out. The 99999 and
// the total_tokens of 1 are decoys: a reader using either would miss the expected figures.
std::string tokens(const std::string& ts, long in, long cached, long out, long write = 0) {
  std::string total = "{\"input_tokens\":" + std::to_string(in) + ",\"cached_input_tokens\":" +
                      std::to_string(cached) + ",\"cache_write_input_tokens\":" + std::to_string(write) +
                      ",\"output_tokens\":" + std::to_string(out) + ",\"total_tokens\":1}";
  std::string tsfield = ts.empty() ? "" : "\"timestamp\":\"" + ts + "\",";
  return "{" + tsfield + "\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\",\"info\":{"
         "\"total_token_usage\":" + total + ",\"last_token_usage\":{\"input_tokens\":99999}}}}\n";
}
const std::string T = "2026-03-10T12:01:00.000Z";

TEST(CodexRecords, MovementOfTheRunningTotal) {
  LogHome home;
  // Input totals of 100, 100, 250, 40 and 60 move by 100, 0, 150, a drop and 20, so three records
  // remain. The closing turn_context makes none because no tokens follow it.
  write_file(home.codex() / (std::string(kId) + ".jsonl"),
             meta() + tokens(T, 100, 0, 10) + turn_context("gpt-5-codex") + tokens(T, 100, 0, 10) +
                 tokens(T, 250, 0, 30) +
                 tokens(T, 40, 0, 5) +    // the total went down: nothing, and counting restarts from 40
                 tokens(T, 60, 0, 5) + turn_context("other-model"));
  auto r = codex_records(home.settings, kId);
  ASSERT_EQ(r.size(), 3u);
  // Records before the first model named keep the empty model.
  EXPECT_EQ(r[0], (Record{"2026-03-10", "", {100, 10, 0, 0, 0}}));
  EXPECT_EQ(r[1], (Record{"2026-03-10", "gpt-5-codex", {150, 20, 0, 0, 0}}));
  EXPECT_EQ(r[2], (Record{"2026-03-10", "gpt-5-codex", {20, 0, 0, 0, 0}}));
}

TEST(CodexRecords, AModelSwitchedMidRolloutBillsLaterTurnsToTheNewModel) {
  LogHome home;
  auto context = [](const std::string& ts, const std::string& model) {
    return "{\"timestamp\":\"" + ts + "\",\"type\":\"turn_context\",\"payload\":{\"cwd\":\"/x\",\"model\":\"" +
           model + "\"}}\n";
  };
  write_file(home.codex() / (std::string(kId) + ".jsonl"),
             meta() + context("2026-03-10T12:00:00.000Z", "gpt-5-codex") + tokens(T, 1000, 800, 50) +
                 context("2026-03-10T13:00:00.000Z", "gpt-5-codex") + tokens("2026-03-10T13:00:01.000Z", 1500, 900, 60) +
                 // the next day the conversation goes on with another model
                 context("2026-03-11T12:00:00.000Z", "gpt-5-mini") + tokens("2026-03-11T12:00:01.000Z", 2500, 1700, 90));
  auto r = codex_records(home.settings, kId);
  ASSERT_EQ(r.size(), 3u);
  // Input includes its cached part: it moves by 500 and the cached total by 100, leaving 400
  // fresh.
  EXPECT_EQ(r[1], (Record{"2026-03-10", "gpt-5-codex", {400, 10, 100, 0, 0}}));
  // The running total survives the model switch, so the new model gets 2500 - 1500 = 1000, of
  // which 800 is cached.
  EXPECT_EQ(r[2], (Record{"2026-03-11", "gpt-5-mini", {200, 30, 800, 0, 0}}));
  auto day2 = figures::slice_usage(home.settings, "codex", kId, "2026-03-11", "2026-03-12");
  ASSERT_TRUE(day2);
  EXPECT_EQ(day2->models_in_window, (std::vector<std::string>{"gpt-5-mini"}));
  // The end date is exclusive, or gpt-5-mini would be listed here too.
  auto day1 = figures::slice_usage(home.settings, "codex", kId, "2026-03-10", "2026-03-11");
  ASSERT_TRUE(day1);
  EXPECT_EQ(day1->models_in_window, (std::vector<std::string>{"gpt-5-codex"}));
}

TEST(CodexRecords, CachedPartOfTheInputAndUndatedLines) {
  LogHome home;
  write_file(home.codex() / (std::string(kId) + ".jsonl"),
             meta() + tokens(T, 1000, 800, 50, 7) +
                 tokens("", 1500, 900, 60, 7) +  // undated: its movement counts on the next dated line
                 tokens(T, 1600, 1500, 70, 7));  // cached delta (700) larger than input delta (600)
  auto r = codex_records(home.settings, kId);
  ASSERT_EQ(r.size(), 2u);
  // The 7 written to the cache is not taken off the input: 1000 - 800 stays 200.
  EXPECT_EQ(r[0].tokens, (TokenCounts{200, 50, 800, 0, 7}));
  // Measured from the first dated line: output is 70 - 50 = 20, and fresh input stops at 0 instead
  // of 600 - 700 = -100.
  EXPECT_EQ(r[1].tokens, (TokenCounts{0, 20, 700, 0, 0}));
}

TEST(CodexRecords, ArchivedCopyOnlyWhenTheLiveRolloutYieldsNothing) {
  LogHome home;
  auto archived = home.codex().parent_path() / "archived_sessions" / "rollout-2026-03-10T12-00-00-abc.jsonl";
  write_file(archived, meta() + tokens(T, 5, 0, 5));
  auto live = home.codex() / (std::string(kId) + ".jsonl");
  // No live file: the archived copy.
  auto r = codex_records(home.settings, kId);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tokens.input, 5);
  // A live file without records: still the archived copy.
  write_file(live, meta());
  EXPECT_EQ(codex_records(home.settings, kId).size(), 1u);
  // A live file with records: the archived copy is not read.
  write_file(live, meta() + tokens(T, 70, 0, 1));
  r = codex_records(home.settings, kId);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tokens.input, 70);
  // An id without folders names the archived file directly.
  EXPECT_EQ(codex_records(home.settings, "rollout-2026-03-10T12-00-00-abc").size(), 1u);
}

TEST(CodexRecords, UnsafeIdsReadNothing) {
  LogHome home;
  write_file(home.dir.path() / "secret.jsonl", meta() + tokens(T, 5, 0, 5));
  write_file(home.codex() / "2026" / "x.jsonl", meta() + tokens(T, 5, 0, 5));
  // Shows that the file can be read by its plain id, so the empty results for "2026//x" or
  // "./2026/x" come from the spelling and not from a missing file.
  ASSERT_EQ(codex_records(home.settings, "2026/x").size(), 1u);
  for (std::string id : {"../../secret", "/abs/secret", "2026\\secret", "C:secret", "a/../../secret", "2026//x",
                         "./2026/x", "2026/./x", "2026/x/"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(codex_records(home.settings, id).empty());
    EXPECT_TRUE(codex_rollout_paths(home.settings, id).empty());
  }
}

}  // namespace
}  // namespace tavrolin::logs
