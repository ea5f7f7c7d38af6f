// Codex's rate limits as its rollouts carry them, read from a rollout's tail.
#include "tavrolin/limits/codex_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::limits {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Lines as Codex writes them (compact JSON, one event per line).
const std::string kMeta =
    R"({"timestamp":"2026-07-01T09:00:00.100Z","type":"session_meta","payload":{"id":"0197-aa","timestamp":"2026-07-01T09:00:00.000Z","cwd":"/src/app","originator":"codex_cli_rs","cli_version":"0.144.1"}})";
// All windows are null here, so this line must yield no reading, and placed after a real one it
// must not hide it.
const std::string kNullLimits =
    R"({"timestamp":"2026-07-01T09:00:01.000Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","limit_name":null,"primary":null,"secondary":null,"credits":null,"plan_type":null}}})";
// A full token_count line with a 300-minute primary and a 10080-minute secondary window. Only the
// timestamp and the two percentages vary; the token counts and reset times are fixed, so tests can
// compare against them. std::to_string writes 12 as 12.000000, which is still a valid JSON number.
std::string limits_line(const std::string& ts, double five, double week, const std::string& model_note = "") {
  (void)model_note;
  return R"({"timestamp":")" + ts +
         R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1200,"cached_input_tokens":800,"output_tokens":90,"reasoning_output_tokens":10,"total_tokens":1290},"last_token_usage":{"input_tokens":1200,"cached_input_tokens":800,"output_tokens":90,"reasoning_output_tokens":10,"total_tokens":1290},"model_context_window":258400},"rate_limits":{"limit_id":"codex","limit_name":null,"primary":{"used_percent":)" +
         std::to_string(five) + R"(,"window_minutes":300,"resets_at":1782910800},"secondary":{"used_percent":)" +
         std::to_string(week) +
         R"(,"window_minutes":10080,"resets_at":1783400000},"credits":null,"individual_limit":null,"plan_type":"plus","rate_limit_reached_type":null}}})";
}
// A line without rate_limits, put between two readings to show that the search for the last
// reading is not stopped or reset by it.
const std::string kModelSwitch =
    R"({"timestamp":"2026-07-01T09:05:00.000Z","type":"turn_context","payload":{"cwd":"/src/app","approval_policy":"on-request","model":"gpt-5.6-luna","effort":"medium"}})";

// Replaces the whole file and creates its folders first. Each line, the last included, ends in one
// "\n", and binary mode keeps that a single byte on Windows too; the tail sizes computed from line
// lengths below rely on it.
void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  for (const auto& l : lines) out << l << "\n";
}

TEST(CodexLimits, LinesGiveWindowsByLengthAndNullsGiveNothing) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::pair<std::int64_t, double>> want;  // window length, percent
  };
  // The order matters: the reset time case is picked out again after the loop by its distance from
  // the end, so a case added behind it shifts that index.
  const std::vector<Case> cases = {
      {"plus plan", limits_line("2026-07-01T09:01:00.000Z", 12.0, 41.0), {{300, 12.0}, {10080, 41.0}}},
      {"older versions: null throughout", kNullLimits, {}},
      {"free plan: weekly as primary, no secondary",
       R"({"timestamp":"2026-07-01T09:01:00Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":{"used_percent":7.0,"window_minutes":10080,"resets_at":1783400000},"secondary":null,"plan_type":"free"}}})",
       {{10080, 7.0}}},
      {"another named limit",
       R"({"timestamp":"2026-07-01T09:01:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"limit_id":"codex_other","primary":{"used_percent":7.0,"window_minutes":300,"resets_at":1}}}})",
       {}},
      {"not a token_count",
       R"({"timestamp":"2026-07-01T09:01:00Z","type":"event_msg","payload":{"type":"agent_message","rate_limits":{"primary":{"used_percent":7.0,"window_minutes":300}}}})",
       {}},
      {"wrong types",
       R"({"timestamp":"2026-07-01T09:01:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":"7","window_minutes":300},"secondary":{"used_percent":3.0,"window_minutes":-5}}}})",
       {}},
      {"a reset time out of range is no reset time",
       R"({"timestamp":"2026-07-01T09:01:00Z","type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":7.0,"window_minutes":300,"resets_at":9223372036854775807},"secondary":{"used_percent":3.0,"window_minutes":10080,"resets_at":-1}}}})",
       {{300, 7.0}, {10080, 3.0}}},
      {"no timestamp",
       R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":7.0,"window_minutes":300}}}})",
       {}},
  };
  for (const Case& c : cases) {
    const auto json = util::parse_json(c.line);
    // The line must parse first, so an empty result below is the decision of codex_line_limits and
    // not a typing error in the JSON.
    ASSERT_TRUE(json.has_value()) << c.name;
    const auto got = codex_line_limits(*json);
    // Fatal on purpose: the loop below indexes want by the positions of got, which is only valid
    // when both have the same length.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].window_minutes, c.want[i].first) << c.name;
      EXPECT_EQ(got[i].used_percent, c.want[i].second) << c.name;
      EXPECT_EQ(got[i].tool, "codex");
      EXPECT_EQ(got[i].source, "official");
    }
  }
  // Kept, they would overflow into 1969 as microseconds.
  const auto overflow = codex_line_limits(*util::parse_json(cases[cases.size() - 2].line));
  // Eight cases, so index 8 - 2 = 6, the one with the reset times 9223372036854775807 and -1. A
  // bad reset time costs only itself: both windows are still returned with their percentages.
  ASSERT_EQ(overflow.size(), 2u);
  EXPECT_FALSE(overflow[0].resets_at.has_value());
  EXPECT_FALSE(overflow[1].resets_at.has_value());
  const auto plus = codex_line_limits(*util::parse_json(limits_line("2026-07-01T09:01:00.000Z", 12, 41)));
  EXPECT_EQ(plus[0].window, "5h");
  EXPECT_EQ(plus[1].window, "weekly");
  // The reset time stays in Unix seconds as the line gives it, while the observation time comes
  // from the line's own timestamp and not from the clock.
  EXPECT_EQ(plus[0].resets_at, 1782910800);
  EXPECT_EQ(plus[0].observed_at, *util::parse_iso("2026-07-01T09:01:00+00:00"));
}

TEST(CodexLimits, TheLastReadingOfTheFileWinsPastAModelSwitchAndTrailingNulls) {
  TempDir tmp;
  const fs::path file = tmp.path() / "rollout.jsonl";
  // Two readings with a model switch between them, then a null line and a line broken off inside
  // its timestamp, like one still being written. The second reading, 5 and 41, must come back
  // although neither of the last two lines can give one.
  write_lines(file, {kMeta, kNullLimits, limits_line("2026-07-01T09:01:00.000Z", 3, 40), kModelSwitch,
                     limits_line("2026-07-01T09:06:00.000Z", 5, 41), kNullLimits, "{\"timestamp\":\"2026-07-01T09:07"});
  const auto got = codex_file_limits(file);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].used_percent, 5);
  EXPECT_EQ(got[1].used_percent, 41);
  EXPECT_EQ(got[0].observed_at, *util::parse_iso("2026-07-01T09:06:00+00:00"));

  // A tail that cuts into the newest reading's line falls back to an earlier whole one.
  const std::string newest = limits_line("2026-07-01T09:06:00.000Z", 5, 41);
  write_lines(file, {limits_line("2026-07-01T09:01:00.000Z", 3, 40), newest});
  // The extra byte is the newline after the newest line, and the further 100 bytes reach into the
  // end of the line before it. The tail thus starts with a fragment, which must be passed over
  // without losing the whole line that follows.
  const auto cut = codex_file_limits(file, newest.size() + 1 + 100);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].used_percent, 5) << "the newest line fits whole";
  // The newest line and its newline take size + 1 bytes, so a tail of size - 10 starts 11 bytes
  // into that line and holds no whole line at all.
  const auto shorter = codex_file_limits(file, newest.size() - 10);
  EXPECT_TRUE(shorter.empty()) << "only a cut line is left";

  // A file without any reading and a file that does not exist both give an empty result; an
  // exception would fail the test.
  write_lines(file, {kMeta, kNullLimits});
  EXPECT_TRUE(codex_file_limits(file).empty());
  EXPECT_TRUE(codex_file_limits(tmp.path() / "missing.jsonl").empty());
}

TEST(CodexLimits, TheReaderTakesTheNewestRolloutOfTheNewestDays) {
  TempDir tmp;
  const fs::path root = tmp.path() / "sessions";
  const fs::path old_day = root / "2026" / "06" / "30" / "rollout-2026-06-30T08-00-00-0197-a.jsonl";
  const fs::path day = root / "2026" / "07" / "01" / "rollout-2026-07-01T09-00-00-0197-b.jsonl";
  const fs::path empty = root / "2026" / "07" / "01" / "rollout-2026-07-01T10-00-00-0197-c.jsonl";
  const fs::path older = root / "2025" / "12" / "31" / "rollout-2025-12-31T09-00-00-0197-d.jsonl";
  // The 99 percent readings act as a marker: they would show up if a third day folder were
  // searched.
  write_lines(older, {limits_line("2025-12-31T09:01:00Z", 99, 99)});
  write_lines(old_day, {limits_line("2026-06-30T08:01:00Z", 20, 30)});
  write_lines(day, {limits_line("2026-07-01T09:01:00Z", 4, 31)});
  write_lines(empty, {kMeta, kNullLimits});
  const auto now = fs::file_time_type::clock::now();
  // Write times are set by hand because files written this quickly could end up with equal ones.
  // The file from 2025 keeps its fresh write time, so it is the date of its folder, not its age on
  // disk, that must leave it out.
  fs::last_write_time(old_day, now - std::chrono::hours(3));
  fs::last_write_time(day, now - std::chrono::hours(1));
  fs::last_write_time(empty, now);

  const auto recent = recent_rollouts(root);
  ASSERT_EQ(recent.size(), 3u) << "two day folders";
  // Sorted by write time, newest first. This file holds only nulls, so the reader below has to go
  // on to the next one.
  EXPECT_EQ(recent[0], empty);

  // The same reader serves both calls of newest(), so the second call also shows that it notices a
  // file changed since the first.
  CodexLimitsReader reader(util::path_to_utf8(root));
  auto got = reader.newest();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].used_percent, 4) << "the newest file with a reading";

  // The long-running session in yesterday's folder writes again.
  write_lines(old_day, {limits_line("2026-06-30T08:01:00Z", 20, 30), limits_line("2026-07-01T11:00:00Z", 22, 32)});
  // One minute past now puts this file ahead of the null-only one, whose write time is exactly
  // now.
  fs::last_write_time(old_day, now + std::chrono::minutes(1));
  got = reader.newest();
  ASSERT_EQ(got.size(), 2u);
  // The reading is the file's last line, 22 and not 20, and it wins from the older day folder
  // because write time decides, not the folder's date.
  EXPECT_EQ(got[0].used_percent, 22);
  EXPECT_TRUE(CodexLimitsReader(util::path_to_utf8(tmp.path() / "nowhere")).newest().empty());
}

}  // namespace
}  // namespace tavrolin::limits
