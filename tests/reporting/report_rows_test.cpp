// A day's rows, the live overlay and the report row of one session row.
#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/usage_records.h"
#include "tavrolin/reporting/reporting.h"

namespace tavrolin::reporting {

using records::TokenFigure;

namespace {

using namespace test;

// Fixture with a temporary home, a scripted fetcher and two detectors. Only Claude Code and Codex
// Desktop have a detector here, so the Gemini CLI and Claude.ai cases further down run with a tool
// the map doesn't hold.
class ReportRows : public ::testing::Test {
 protected:
  TempDir home;
  records::Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};  // reports never ask aiusage
  // The last argument is the tier this detector reports. The open-row test expects "max" from
  // here, while the closed-row test expects no tier at all.
  std::shared_ptr<FakeDetector> claude = fake("Claude Code", "claude", "cli", "max");
  detection::detectors::DetectorsByTool detectors{{"Claude Code", claude}, {"Codex Desktop", fake("Codex Desktop", "codex", "desktop")}};
  // Noon of today: rows opened "minutes ago" start on the same local day,
  // whatever the hour the test runs.
  util::Micros now = *platform::local_day_start(platform::local_date(util::now_micros())) + 12 * 3600 * 1'000'000LL;
  // Stays below the other members: C++ initialises members in declaration order, and this one is
  // built from the four before it, as settings is from home.
  ReportContext ctx{settings, fetcher, detectors, now};
};

TEST_F(ReportRows, NoiseIsHiddenAndCounted) {
  const std::string day = platform::local_date(now);
  if (platform::local_date(now - 60 * 1'000'000LL) != day) GTEST_SKIP() << "too close to midnight";
  records::Store store(settings.db_path);
  // The five rows share one start time and differ only in status. Three of them (lost, duplicate,
  // too_short) count as noise, which leaves matched and no_data, expected in the order they were
  // seeded.
  for (const char* status : {"lost", "matched", "duplicate", "too_short", "no_data"})
    seed(store, {.started = iso_ago(60, now), .enrichment = {{"enrichment_status", std::string(status)}}});
  auto [rows, hidden] = get_sessions_for_date(store, day);
  EXPECT_EQ(hidden, 3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].enrichment_status, "matched");
  EXPECT_EQ(rows[1].enrichment_status, "no_data");
  // With noise included, the same five rows come back and the hidden count drops to 0, since it
  // counts only what was left out.
  auto [all, none_hidden] = get_sessions_for_date(store, day, Noise::Include);
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(none_hidden, 0);
  // A text that is not a date gives an empty result with nothing hidden, not an exception.
  auto [nothing, zero] = get_sessions_for_date(store, "yesterday");
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(zero, 0);
}

TEST_F(ReportRows, NewerOpenRowTakesItsConversationFirst) {
  // 09:00-like and 10:30-like rows in one folder: each conversation lies inside
  // both windows, so only the order and the exclusion keep them apart.
  fetcher.ccusage["claude"] = {entry("older", iso_ago(300, now), 500, 1.0, iso_ago(4000, now)),
                               entry("newer", iso_ago(60, now), 800, 2.0, iso_ago(1200, now))};
  Json base = {{"tool", "Claude Code"}, {"source", "cli"}, {"terminal", "bash"},
               {"repo", "/p"},          {"command", "claude"}, {"ended_at", nullptr}};
  // Row 1 opened 6000 seconds ago, before either conversation's timestamps. Row 2 opened 1300
  // seconds ago, just ahead of the newer conversation's 1200, while the older one's 4000 lies
  // before it.
  Json at_0900 = base, at_1030 = base, closed = base;
  at_0900["id"] = 1;
  at_0900["started_at"] = iso_ago(6000, now);
  at_1030["id"] = 2;
  at_1030["started_at"] = iso_ago(1300, now);
  // A run that ended 4500 seconds ago. It must get no overlay entry, hence the expected size of 2
  // for three rows.
  closed["id"] = 3;
  closed["started_at"] = iso_ago(5000, now);
  closed["ended_at"] = iso_ago(4500, now);
  // The oldest row is passed first, so the right pairing cannot come from input order. The result
  // is keyed by row id.
  auto overlay = compute_live_overlay(ctx, session_rows({at_0900, closed, at_1030}));
  ASSERT_EQ(overlay.size(), 2u);
  EXPECT_EQ(overlay[2].conversation_id, "newer");
  EXPECT_EQ(overlay[1].conversation_id, "older");
  // Both open rows belong to the same tool and are served by a single fetch.
  EXPECT_EQ(fetcher.call_count(), 1u);
}

// A complete closed row that the tests below copy and alter. Its figures agree with each other: 10
// + 20 + 30 + 40 tokens make 100, and 09:00 to 09:30 is 1800 seconds.
Json closed_row() {
  return Json{{"id", 7},
              {"tool", "Claude Code"},
              {"source", "cli"},
              {"terminal", "iTerm2"},
              {"repo", "/home/me/proj"},
              {"command", "claude --resume abc"},
              {"tier", nullptr},
              {"started_at", "2026-03-10T09:00:00+00:00"},
              {"ended_at", "2026-03-10T09:30:00+00:00"},
              {"duration_seconds", 1800.0},
              {"tokens_input", 10},
              {"tokens_output", 20},
              {"tokens_cache_read", 30},
              {"tokens_cache_creation", 40},
              {"tokens_total", 100},
              {"cost_usd", 0.75},
              {"api_equivalent_usd", 1.5},
              {"models", "opus"},
              {"enrichment_status", "matched"},
              {"enrichment_external_id", "conv-1"}};
}

TEST_F(ReportRows, ClosedRowKeepsItsStoredFigures) {
  // The null pointer means there is no live record for this row, so the stored columns alone
  // supply the figures.
  ReportRow r = enriched_row(ctx, session_row(closed_row()), nullptr);
  EXPECT_EQ(r.id, RowId{std::int64_t{7}});
  EXPECT_EQ(r.tool, "Claude Code CLI");
  EXPECT_EQ(r.terminal, "iTerm2");
  EXPECT_EQ(r.origin, "cli");
  EXPECT_EQ(r.tokens[TokenFigure::Total], 100);
  EXPECT_EQ(r.tokens[TokenFigure::CacheCreation], 40);
  EXPECT_EQ(r.cost_usd, 0.75);
  EXPECT_EQ(r.api_equivalent_usd, 1.5);
  EXPECT_EQ(r.model, "opus");
  EXPECT_EQ(r.status, "matched");
  EXPECT_EQ(r.display_status, "closed");
  EXPECT_FALSE(r.is_live);
  EXPECT_FALSE(r.tier);  // closed without a stored tier: the detector is not asked
  EXPECT_EQ(r.conversation_id, "conv-1");
  EXPECT_EQ(r.duration_seconds, 1800.0);
  EXPECT_EQ(r.sessions, 1);
}

TEST_F(ReportRows, LiveRecordReplacesFiguresButANullCostKeepsTheStoredOne) {
  Json row = closed_row();
  // A null end makes the row open. The stored duration is cleared too, so the 600 seconds expected
  // below must be worked out from the start to the context's now.
  row["ended_at"] = nullptr;
  row["duration_seconds"] = nullptr;
  row["started_at"] = iso_ago(600, now);
  // Each field tests its own precedence. Token figures are taken as a set, so the null input hides
  // the stored 10, whereas a null cost and empty models fall back to the row's 0.75 and "opus".
  // Folder and conversation id are replaced.
  Json live = {{"enrichment_external_id", "conv-2"}, {"tokens_input", nullptr}, {"tokens_output", 5},
               {"tokens_cache_read", 6},             {"tokens_cache_creation", 7}, {"tokens_total", 250},
               {"cost_usd", nullptr},                {"models", ""},             {"repo", "/real/folder"}};
  const figures::NormalizedUsage live_record = usage_record(live);
  ReportRow r = enriched_row(ctx, session_row(row), &live_record);
  EXPECT_TRUE(r.is_live);
  EXPECT_EQ(r.status, "live");
  EXPECT_EQ(r.display_status, "live");
  EXPECT_EQ(r.tokens[TokenFigure::Total], 250);
  EXPECT_FALSE(r.tokens[TokenFigure::Input]);  // from the live record even when null there
  EXPECT_EQ(r.tokens[TokenFigure::Output], 5);
  EXPECT_EQ(r.cost_usd, 0.75);
  EXPECT_EQ(r.model, "opus");  // empty live models: the row's
  EXPECT_EQ(r.repo, "/real/folder");
  EXPECT_EQ(r.conversation_id, "conv-2");
  EXPECT_EQ(r.tier, "max");  // open row without a stored tier: the detector's current one
  ASSERT_TRUE(r.duration_seconds);
  EXPECT_NEAR(*r.duration_seconds, 600.0, 1.0);
  EXPECT_FALSE(r.ended_at);
}

// Either a "desktop" source or a "Claude Desktop" terminal makes the origin desktop, and the
// terminal then reads "desktop" even where "bash" was stored. The origin is appended to the tool
// name unless already there: "Codex Desktop" stays, "Gemini CLI" becomes "Gemini CLI Desktop". A
// browser row keeps its plain name and has origin "cli".
TEST_F(ReportRows, OriginDecidesTerminalAndName) {
  struct Case {
    const char* tool;
    const char* source;
    // Json instead of a C string, so that a case can hold a real null beside the empty text; both
    // come out as "unknown".
    Json terminal;
    const char* want_tool;
    const char* want_terminal;
    const char* want_origin;
  };
  const Case cases[] = {
      {"Claude Code", "desktop", "unknown", "Claude Code Desktop", "desktop", "desktop"},
      {"Claude Code", "cli", "Claude Desktop", "Claude Code Desktop", "desktop", "desktop"},
      {"Claude Code", "cli", "", "Claude Code CLI", "unknown", "cli"},
      {"Claude Code", "cli", nullptr, "Claude Code CLI", "unknown", "cli"},
      {"Codex Desktop", "desktop", "unknown", "Codex Desktop", "desktop", "desktop"},
      {"Gemini CLI", "desktop", "bash", "Gemini CLI Desktop", "desktop", "desktop"},
      {"Claude.ai", "browser", "Chrome", "Claude.ai", "browser", "cli"},
  };
  for (const Case& c : cases) {
    Json row = closed_row();
    row["tool"] = c.tool;
    row["source"] = c.source;
    row["terminal"] = c.terminal;
    ReportRow r = enriched_row(ctx, session_row(row), nullptr);
    EXPECT_EQ(r.tool, c.want_tool) << c.tool << "/" << c.source;
    EXPECT_EQ(r.terminal, c.want_terminal) << c.tool << "/" << c.source;
    EXPECT_EQ(r.origin, c.want_origin) << c.tool << "/" << c.source;
  }
}

TEST_F(ReportRows, MissingColumnsCostOnlyTheirFields) {
  // No duration, terminal, token or conversation columns. The span from 09:00 to 09:01 gives the
  // 60 seconds, with times written with "Z" where closed_row uses "+00:00".
  Json sparse = {{"id", 3}, {"tool", "Claude Code"}, {"started_at", "2026-03-10T09:00:00Z"},
                 {"ended_at", "2026-03-10T09:01:00Z"}, {"enrichment_status", "pending"}};
  ReportRow r = enriched_row(ctx, session_row(sparse), nullptr);
  EXPECT_FALSE(r.conversation_id);
  EXPECT_FALSE(r.tokens[TokenFigure::Total]);
  EXPECT_EQ(r.terminal, "unknown");
  EXPECT_EQ(r.duration_seconds, 60.0);  // nothing stored: the span
  // Unreadable values behave like absent ones: without a usable start there is no span to compute,
  // and text in a token column leaves that figure empty, yet the row is still built.
  Json bad = sparse;
  bad["started_at"] = "garbage";
  bad["tokens_total"] = "lots";
  r = enriched_row(ctx, session_row(bad), nullptr);
  EXPECT_FALSE(r.duration_seconds);
  EXPECT_FALSE(r.tokens[TokenFigure::Total]);
}

}  // namespace
}  // namespace tavrolin::reporting
