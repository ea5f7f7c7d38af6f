// The agent's refresh of the plan limits on real files: a Codex rollout with
// readings and the bridge's file give both tools' windows in the store, the
// tray's lines and /api/limits' document; today's figure is left for the bridge.
#include "tavrolin/limits/tray_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "tavrolin/limits/statusline_bridge.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin::limits {

using records::data_dir;

namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Holds for July 2026 only, as the day is counted from 1 July without a carry into August. Passing
// this in place of the machine's zone keeps the expected lines the same wherever the test runs.
platform::CivilTime utc(std::int64_t s) {
  platform::CivilTime c;
  c.year = 2026;
  c.month = 7;
  c.day = static_cast<int>((s - 1782864000) / 86400) + 1;  // 2026-07-01T00:00:00Z
  c.hour = static_cast<int>(s % 86400 / 3600);
  c.minute = static_cast<int>(s % 3600 / 60);
  return c;
}

TEST(TrayLimits, BothToolsWindowsReachTheStoreTheLinesAndTheDocument) {
  TempDir home;
  records::SettingsContext ctx;
  // No variable is ever set, so settings of the machine running the test cannot leak in; with the
  // temporary home, the paths used below are the defaults under it.
  ctx.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.home = home.str();
  const records::Settings settings = records::load_settings(ctx);
  fs::create_directories(util::path_from_utf8(data_dir(settings)));
  const util::Micros now = *util::parse_iso("2026-07-01T14:30:00+00:00");

  // Codex's newest rollout, as Codex writes it.
  const fs::path rollout =
      util::path_from_utf8(settings.codex_sessions_dir) / "2026" / "07" / "01" / "rollout-2026-07-01T14-00-00-0197-e.jsonl";
  // Opening a stream does not create folders, so the year, month and day folders have to be there
  // first.
  fs::create_directories(rollout.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the rollout is complete
  // on disk before refresh reads it. Binary mode keeps the line ends as written.
  std::ofstream(rollout, std::ios::binary)
      << R"({"timestamp":"2026-07-01T14:00:00.000Z","type":"session_meta","payload":{"id":"0197-e","cwd":"/src/app","originator":"codex_cli_rs","cli_version":"0.144.1"}})"
      << "\n"
      << R"({"timestamp":"2026-07-01T14:29:00.000Z","type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","limit_name":null,"primary":{"used_percent":33.0,"window_minutes":300,"resets_at":1782921600},"secondary":{"used_percent":8.0,"window_minutes":10080,"resets_at":1783400000},"credits":null,"plan_type":"plus"}}})"
      << "\n";
  // The bridge ran for Claude Code a minute ago.
  const std::string input =
      R"({"session_id":"s","model":{"display_name":"Opus"},"cost":{"total_cost_usd":0.5},"rate_limits":{"five_hour":{"used_percentage":62,"resets_at":1782922200},"seven_day":{"used_percentage":41,"resets_at":1783238400}}})";
  // Run for the file it leaves in the data folder; the printed line is not of interest yet, as the
  // agent has left no figure.
  run_statusline(input, data_dir(settings), now - 60'000'000, "2026-07-01", utc);

  TrayLimits tray(settings);
  const TodayFigure figure{.date = "2026-07-01", .cost_usd = 4.25, .sessions = 3};
  // One call does the whole round: it takes up the rollout and the bridge's file, stores the
  // readings, builds the lines from the store and leaves the figure for the bridge.
  const TrayLimitsUpdate update = tray.refresh(figure, now, utc);
  // Claude comes before Codex and the short window before the weekly one. No line has a "full at"
  // part, since a single reading per window gives no pace. 1783400000 is 7 July 04:53:20, a
  // Tuesday, shown without its seconds.
  EXPECT_EQ(update.lines, (std::vector<std::string>{"Claude 5h: 62%, resets 16:10", "Claude weekly: 41%, resets Sun 08:00",
                                                    "Codex 5h: 33%, resets 16:00", "Codex weekly: 8%, resets Tue 04:53"}));
  // The highest figure is 62%, below the 90% at which a notice is due.
  EXPECT_TRUE(update.notices.empty());
  // Compared as a whole, so date, cost and number of sessions all reach the bridge.
  EXPECT_EQ(read_today_figure(data_dir(settings)), figure);
  // The bridge now prints the agent's figure.
  EXPECT_EQ(run_statusline(input, data_dir(settings), now, "2026-07-01", utc),
            "Opus | today $4.25 | 5h 62% (resets 16:10) | weekly 41% (resets Sun 08:00) | session $0.50");

  // A second refresh stores nothing new; a failed summary leaves no cost for the bridge.
  tray.refresh(std::nullopt, now + 5'000'000, utc);
  // Two outcomes are accepted: no readable figure, or one without a cost. The message reads the
  // cost only when the check fails, and then there is one to read.
  const auto left = read_today_figure(data_dir(settings));
  EXPECT_TRUE(!left || !left->cost_usd) << *left->cost_usd;
  // Yesterday's or older money must not linger: the $4.25 from the first refresh is gone, while
  // the limits still show.
  EXPECT_EQ(run_statusline(input, data_dir(settings), now + 5'000'000, "2026-07-01", utc),
            "Opus | 5h 62% (resets 16:10) | weekly 41% (resets Sun 08:00) | session $0.50");
  // Opened on the database the tray writes to, so this sees what really went into the file.
  records::Store store(settings.db_path);
  // Still one row after two refreshes. For Claude the bridge ran again in between with the same
  // figures, and that adds no row either.
  EXPECT_EQ(store.limit_history("codex", 300, 0).size(), 1u);
  EXPECT_EQ(store.limit_history("claude", 300, 0).size(), 1u);
  const auto doc = util::parse_json(limits_document(window_statuses(store, now)));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)["limits"].size(), 4u);
  // Both routes, the rollout and the bridge's file, give readings marked with the same source.
  for (const auto& item : (*doc)["limits"]) EXPECT_EQ(item["source"], "official");
}

TEST(TrayLimits, APassedNinetyPercentIsToldOnce) {
  TempDir home;
  records::SettingsContext ctx;
  ctx.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  ctx.home = home.str();
  const records::Settings settings = records::load_settings(ctx);
  fs::create_directories(util::path_from_utf8(data_dir(settings)));
  const util::Micros now = *util::parse_iso("2026-07-01T14:30:00+00:00");
  // Kept for the whole test: the notices already given are remembered in it, and a new one for
  // each step would tell the 96% again.
  TrayLimits tray(settings);
  // One step of real use: the bridge writes a percentage at a given time and the agent refreshes
  // at that same time. The reset time never changes, so all steps fall in one window.
  auto feed = [&](int percent, util::Micros at) {
    run_statusline(R"({"rate_limits":{"five_hour":{"used_percentage":)" + std::to_string(percent) +
                       R"(,"resets_at":1782922200}}})",
                   data_dir(settings), at, "2026-07-01", utc);
    return tray.refresh(std::nullopt, at, utc).notices;
  };
  EXPECT_TRUE(feed(89, now).empty());
  // The first reading at 90 is told, and the 89% before it was not; the threshold itself counts as
  // reached.
  EXPECT_EQ(feed(90, now + 60'000'000), (std::vector<std::string>{"Claude 5h limit at 90%, resets 16:10"}));
  // Higher than before but in the same window, so it stays silent.
  EXPECT_TRUE(feed(96, now + 120'000'000).empty());
}

}  // namespace
}  // namespace tavrolin::limits
