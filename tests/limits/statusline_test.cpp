// What the bridge keeps of a status-line input, and the line it prints.
#include "tavrolin/limits/statusline.h"

#include <gtest/gtest.h>

#include "tavrolin/limits/limit_files.h"

namespace tavrolin::limits {
namespace {

// 14:00 UTC is 16:00 on the clock of plus_two, ten minutes before the five-hour window in kFull
// resets.
const util::Micros kNow = *util::parse_iso("2026-07-01T14:00:00+00:00");

// The machine's zone is not the test's business: UTC+2 by hand.
platform::CivilTime plus_two(std::int64_t s) {
  // The shift comes first, so the day and the time of day below are both local ones.
  s += 2 * 3600;
  // Division in C++ rounds toward zero; the second form rounds down for times before 1970. For s =
  // -1 it gives day -1, and secs becomes 86399 instead of a negative number.
  const std::int64_t days = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  const std::int64_t secs = s - days * 86400;
  // Civil date from days since 1970-01-01.
  std::int64_t z = days + 719468;
  // The calendar repeats after 400 years, or 146097 days. Counting from 1 March of year 0 puts the
  // leap day at the end of each counted year, and the second form again rounds down for negative
  // days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The year within the 400, from 0 to 399: the corrections take out the leap days that a plain
  // division by 365 would count as part of a year.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // The day of a year that begins on 1 March; 1 July is day 122.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months from March on run in groups of five with 153 days, so this gives 0 for March and 11 for
  // February. For day 122 it is 612 / 153 = 4, which is July, and the day line below gives 122 -
  // 122 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  platform::CivilTime c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year, one is added for them. The month must
  // therefore be set before the year.
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2));
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

// An input as Claude Code hands it to the status-line command (compact JSON).
const std::string kFull =
    R"({"session_id":"5f0c2a7e-1b7d-4c1e-9a0e-2d4b6f8a9c11","transcript_path":"/home/u/.claude/projects/-src-app/5f0c2a7e.jsonl","cwd":"/src/app","model":{"id":"claude-opus-4-7","display_name":"Opus"},"workspace":{"current_dir":"/src/app","project_dir":"/src/app"},"version":"2.1.121","output_style":{"name":"default"},"cost":{"total_cost_usd":0.3512,"total_duration_ms":45000,"total_api_duration_ms":2300,"total_lines_added":12,"total_lines_removed":3},"exceeds_200k_tokens":false,"rate_limits":{"five_hour":{"used_percentage":62.4,"resets_at":1782915000},"seven_day":{"used_percentage":41,"resets_at":1783238400}}})";

TEST(StatuslineInput, KeepsOnlyTheLimitsTheSessionTheModelAndTheCost) {
  // The input carries no observation time, so the parser stamps both readings with the time it is
  // given.
  const StatuslineInput in = parse_statusline_input(kFull, kNow);
  EXPECT_EQ(in.session_id, "5f0c2a7e-1b7d-4c1e-9a0e-2d4b6f8a9c11");
  EXPECT_EQ(in.model, "Opus");
  EXPECT_EQ(in.session_cost_usd, 0.3512);
  ASSERT_EQ(in.readings.size(), 2u);
  // The whole reading is compared, so the tool name and the window name that the parser fills in
  // are checked along with the figures. The percentage is kept as 62.4 here; rounding belongs to
  // the printed line.
  EXPECT_EQ(in.readings[0], (records::LimitReading{.tool = "claude", .window = "5h", .window_minutes = 300,
                                          .used_percent = 62.4, .resets_at = 1782915000, .observed_at = kNow}));
  EXPECT_EQ(in.readings[1].window, "weekly");
  EXPECT_EQ(in.readings[1].used_percent, 41);
}

TEST(StatuslineInput, OtherShapesGiveWhatIsThereAndNeverFail) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t readings;
    bool has_cost;
  };
  // Well-formed JSON with a session id, so its size is the only thing wrong with it: the filler
  // alone fills the bound and the braces and key go past it.
  const std::string huge = "{\"session_id\":\"" + std::string(STATUSLINE_INPUT_MAX_BYTES, 'a') + "\"}";
  std::string deep;
  // Two hundred objects are opened and none is closed; the parser has to come back with an empty
  // result from this too.
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  // The second row mixes good and bad on purpose. A percentage given as text drops the five-hour
  // window, a reset time of "soon" costs the weekly window only that time, and the "opus" entry is
  // not a window that is read, which leaves one reading. The checks after the loop take this row
  // by its index, so it must stay second.
  const std::vector<Case> cases = {
      {"without rate_limits",
       R"({"session_id":"s1","model":{"id":"claude-sonnet-4-5","display_name":"Sonnet"},"cost":{"total_cost_usd":0.01}})", 0,
       true},
      {"unknown fields and shapes",
       R"({"session_id":7,"model":"Opus","cost":[1],"rate_limits":{"five_hour":{"used_percentage":"62"},"seven_day":{"used_percentage":12,"resets_at":"soon"},"opus":{"used_percentage":3}},"new_field":{"x":1}})",
       1, false},
      {"truncated", kFull.substr(0, kFull.size() / 2), 0, false},
      {"not JSON", "hello\n", 0, false},
      {"an array", "[1,2,3]", 0, false},
      {"empty", "", 0, false},
      {"huge", huge, 0, false},
      {"too deep", deep, 0, false},
      {"a negative percentage",
       R"({"rate_limits":{"five_hour":{"used_percentage":-1,"resets_at":1782915000}}})", 0, false},
  };
  for (const Case& c : cases) {
    const StatuslineInput in = parse_statusline_input(c.text, kNow);
    EXPECT_EQ(in.readings.size(), c.readings) << c.name;
    EXPECT_EQ(in.session_cost_usd.has_value(), c.has_cost) << c.name;
    // The line is made even from an input that gave nothing: with no part to show it falls back to
    // a fixed word, so the status line is never blank.
    const std::string line = statusline_text(in, std::nullopt, "2026-07-01", kNow, plus_two);
    EXPECT_FALSE(line.empty()) << c.name;
  }
  const StatuslineInput odd = parse_statusline_input(cases[1].text, kNow);
  EXPECT_FALSE(odd.session_id.has_value());
  EXPECT_FALSE(odd.model.has_value());
  // The one reading left is the weekly one, kept with its 12% and without a reset time.
  EXPECT_FALSE(odd.readings[0].resets_at.has_value());
}

// A percentage outside 0..100 is refused, not shown and not recorded; the
// window's stored reading takes its place. Reset times come as Unix seconds
// or ISO-8601, and a time out of range is none.
TEST(StatuslineInput, OutOfRangeIsRefusedAndBothTimeFormsAreRead) {
  struct Case {
    const char* name;
    const char* window;  // the five_hour object
    // Nothing here means that no reading may come out at all, as opposed to a reading that merely
    // lacks its reset time.
    std::optional<double> percent;
    std::optional<std::int64_t> resets_at;
    bool refused;
  };
  // 1782915000 is 14:10 UTC on 1 July 2026, and the ISO rows name that same moment in two zones.
  // The last three rows show that an unusable time takes nothing from the percentage beside it.
  const Case cases[] = {
      {"epoch seconds", R"({"used_percentage":62.4,"resets_at":1782915000})", 62.4, 1782915000, false},
      {"epoch as a real", R"({"used_percentage":62,"resets_at":1782915000.0})", 62, 1782915000, false},
      {"ISO-8601 UTC", R"({"used_percentage":62,"resets_at":"2026-07-01T14:10:00Z"})", 62, 1782915000, false},
      {"ISO-8601 with an offset", R"({"used_percentage":62,"resets_at":"2026-07-01T16:10:00.000+02:00"})", 62,
       1782915000, false},
      {"0 and 100 are readings", R"({"used_percentage":100,"resets_at":1782915000})", 100, 1782915000, false},
      {"over 100", R"({"used_percentage":150,"resets_at":1782915000})", std::nullopt, std::nullopt, true},
      {"negative", R"({"used_percentage":-1,"resets_at":1782915000})", std::nullopt, std::nullopt, true},
      {"largest integer", R"({"used_percentage":5,"resets_at":9223372036854775807})", 5, std::nullopt, false},
      {"past year 9999", R"({"used_percentage":5,"resets_at":"10000-01-01T00:00:00Z"})", 5, std::nullopt, false},
      {"not a time", R"({"used_percentage":5,"resets_at":"tomorrow"})", 5, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const StatuslineInput in =
        parse_statusline_input(std::string(R"({"rate_limits":{"five_hour":)") + c.window + "}}", kNow);
    // This has to stop the test on a mismatch, because the checks below index the first reading.
    ASSERT_EQ(in.readings.size(), c.percent ? 1u : 0u) << c.name;
    if (c.percent) {
      EXPECT_EQ(in.readings[0].used_percent, *c.percent) << c.name;
      EXPECT_EQ(in.readings[0].resets_at, c.resets_at) << c.name;
    }
    // A refused window is reported by its length in minutes, which is how keep_last_good can tell
    // "sent, but unusable" from "not sent".
    EXPECT_EQ(in.refused_windows == std::vector<std::int64_t>{records::FIVE_HOUR_MINUTES}, c.refused) << c.name;
    const std::string line = statusline_text(in, std::nullopt, "2026-07-01", kNow, plus_two);
    // These are the two refused figures as they would look in the line; neither may slip through
    // in any form.
    EXPECT_EQ(line.find("150"), std::string::npos) << c.name;
    EXPECT_EQ(line.find("-1"), std::string::npos) << c.name;
  }

  // The refused window's last good reading stays, in its place before weekly.
  const std::vector<records::LimitReading> stored = parse_statusline_input(kFull, kNow - 60'000'000).readings;
  StatuslineInput refused = parse_statusline_input(
      R"({"rate_limits":{"five_hour":{"used_percentage":150},"seven_day":{"used_percentage":45,"resets_at":1783238400}}})",
      kNow);
  // Fills in only the window that was refused. The weekly reading of 45% came with this input and
  // must win over the stored 41%.
  keep_last_good(refused, stored);
  ASSERT_EQ(refused.readings.size(), 2u);
  // Equal as a whole, so the reading also keeps its old observation time, a minute before kNow: a
  // refused input does not make an old figure look fresh.
  EXPECT_EQ(refused.readings[0], stored[0]);
  EXPECT_EQ(refused.readings[1].used_percent, 45);
  // The stored 62.4% is printed without decimals, and after it the weekly window with its weekday,
  // since that reset is days away.
  EXPECT_EQ(statusline_text(refused, std::nullopt, "2026-07-01", kNow, plus_two),
            "5h 62% (resets 16:10) | weekly 45% (resets Sun 10:00)");
  // The file keeps the newest observation time.
  EXPECT_EQ(parse_claude_limits(claude_limits_json(refused.readings))[1].observed_at, kNow);
  // Nothing stored: the refused window is left out.
  StatuslineInput alone = parse_statusline_input(R"({"rate_limits":{"five_hour":{"used_percentage":-3}}})", kNow);
  // With no stored readings there is nothing to fill in, and the refused -3 must not come back
  // either.
  keep_last_good(alone, {});
  EXPECT_TRUE(alone.readings.empty());
}

TEST(StatuslineText, TodayLimitsWithResetTimesAndTheSessionCost) {
  const StatuslineInput in = parse_statusline_input(kFull, kNow);
  // The date decides whether the figure is shown: it is compared with the day passed to
  // statusline_text, not with kNow. The cost is rounded to cents only in print, 12.3456 to 12.35.
  const TodayFigure today{.date = "2026-07-01", .cost_usd = 12.3456, .sessions = 4};
  // 1782915000 is 16:10 at UTC+2 on 1 July; 1783238400 is Sunday 5 July 10:00.
  EXPECT_EQ(statusline_text(in, today, "2026-07-01", kNow, plus_two),
            "Opus | today $12.35 | 5h 62% (resets 16:10) | weekly 41% (resets Sun 10:00) | session $0.35");
  // Only the day argument differs from the call above, and the part for today drops out while the
  // rest of the line stays the same.
  EXPECT_EQ(statusline_text(in, today, "2026-07-02", kNow, plus_two),
            "Opus | 5h 62% (resets 16:10) | weekly 41% (resets Sun 10:00) | session $0.35")
      << "yesterday's figure is not today's";
  // An empty input still shows the agent's figure, without stray separators around it.
  EXPECT_EQ(statusline_text(StatuslineInput{}, today, "2026-07-01", kNow, plus_two), "today $12.35");
  // With sessions still running, the day's total and its live part beside it.
  const TodayFigure running{.date = "2026-07-01", .cost_usd = 1.15, .sessions = 5, .live_cost_usd = 2.02};
  // The two parts are added, 1.15 + 2.02 = 3.17, and a live part puts the tilde before both
  // amounts.
  EXPECT_EQ(statusline_text(StatuslineInput{}, running, "2026-07-01", kNow, plus_two), "today ~$3.17 (~$2.02 live)");
  EXPECT_EQ(statusline_text(StatuslineInput{}, std::nullopt, "2026-07-01", kNow, plus_two), "Tavrolin");
  StatuslineInput control;
  // The escape byte and the newline are dropped one by one; the "[31m" after the escape is
  // ordinary text and stays. Without this a model name could colour or break the terminal's line.
  control.model = "Op\x1b[31mus\n";
  EXPECT_EQ(statusline_text(control, std::nullopt, "2026-07-01", kNow, plus_two), "Op[31mus");
}

TEST(SharedFiles, TheBridgeFileAndTheTodayFigureRoundTripAndRefuseBadText) {
  const StatuslineInput in = parse_statusline_input(kFull, kNow);
  // The text form must give back equal readings, observation time included, or a rewritten file
  // would look changed when it is not.
  const auto back = parse_claude_limits(claude_limits_json(in.readings));
  EXPECT_EQ(back, in.readings);
  // Compares what was read back with what was written, so equal figures count as no change.
  EXPECT_FALSE(readings_changed(back, in.readings));
  auto moved = in.readings;
  // From 62.4 to 63 in one window is enough to count as a change, with the other window equal.
  moved[0].used_percent = 63;
  EXPECT_TRUE(readings_changed(moved, in.readings));
  // Going from no readings to some is a change as well, as on the very first run.
  EXPECT_TRUE(readings_changed({}, in.readings));
  // The last text is well-formed and fails only by its window length being text, not a number.
  // Each of these gives an empty list and no exception.
  for (const char* bad : {"", "{", "[]", R"({"observed_at":"x","windows":[]})",
                          R"({"observed_at":"2026-07-01T14:00:00+00:00","windows":[{"window_minutes":"300"}]})"})
    EXPECT_TRUE(parse_claude_limits(bad).empty()) << bad;

  const TodayFigure f{.date = "2026-07-01", .cost_usd = 1.5, .sessions = 2, .live_cost_usd = 0.25};
  EXPECT_EQ(parse_today_figure(today_figure_json(f)), f);
  // A file left by an agent that knew no live part reads as none.
  EXPECT_EQ(parse_today_figure(R"({"date":"2026-07-01","cost_usd":1.5,"sessions":2})")->live_cost_usd, 0);
  // No cost is not the same as a cost of 0, and the file has to keep the two apart: the bridge
  // leaves out today's part when there is no cost.
  const TodayFigure none{.date = "2026-07-01", .cost_usd = std::nullopt, .sessions = 0};
  EXPECT_EQ(parse_today_figure(today_figure_json(none)), none);
  // A date of the wrong type makes the whole figure unusable, since without it nobody could tell
  // which day the cost belongs to.
  EXPECT_FALSE(parse_today_figure(R"({"date":7})").has_value());
  EXPECT_FALSE(parse_today_figure("nope").has_value());
}

}  // namespace
}  // namespace tavrolin::limits
