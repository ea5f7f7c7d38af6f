// Folding the rows of one conversation, and the row helpers the grouping uses.
#include <gtest/gtest.h>

#include "tavrolin/reporting/grouping.h"
#include "tavrolin/reporting/report_row.h"

namespace tavrolin::reporting {

using records::TokenFigure;

namespace {

// Builds report rows by hand and checks what turns them into report lines: naming a surface,
// measuring a span, dropping rows without usage, summing per tool, and folding and writing rows.
// Tests start from row(), which fixes the times, and change just the fields they are about.
// group_by_conversation can take a callback that says which ids continue one another. kNow is
// noon, two hours after the end row() sets, and stands in for an absent end.
const util::Micros kNow = *util::parse_iso("2026-03-10T12:00:00+00:00");

ReportRow row(std::int64_t id, std::string tool, std::optional<std::string> conv, std::optional<std::int64_t> tokens,
              std::string status = "matched") {
  ReportRow r;
  r.id = id;
  r.tool = std::move(tool);
  r.origin = "cli";
  r.terminal = "bash";
  r.conversation_id = std::move(conv);
  r.tokens[TokenFigure::Total] = tokens;
  // The optional is tested, not the number in it: 0 tokens cost 0.0, while absent tokens leave the
  // cost absent. 1500 tokens cost 1.5.
  r.cost_usd = tokens ? std::optional<double>(double(*tokens) / 1000.0) : std::nullopt;
  r.status = status;
  r.display_status = display_status(status);
  r.started_at = "2026-03-10T09:00:00+00:00";
  r.ended_at = "2026-03-10T10:00:00+00:00";
  return r;
}

TEST(SurfaceToolName, NamesTheSurface) {
  EXPECT_EQ(surface_tool_name("Claude Code", false), "Claude Code CLI");
  EXPECT_EQ(surface_tool_name("Claude Code", true), "Claude Code Desktop");
  // A suffix already there is not doubled, but the other surface's suffix is not replaced either,
  // hence "Gemini CLI Desktop" below.
  EXPECT_EQ(surface_tool_name("Codex Desktop", true), "Codex Desktop");
  EXPECT_EQ(surface_tool_name("Gemini CLI", true), "Gemini CLI Desktop");
  EXPECT_EQ(surface_tool_name("Gemini CLI", false), "Gemini CLI");
}

TEST(SpanSeconds, ReadsBothEnds) {
  // An end before its start gives a negative span, not zero or nothing; Z and +00:00 name the same
  // instant.
  EXPECT_DOUBLE_EQ(*span_seconds("2026-03-10T10:00:00Z", "2026-03-10T09:59:00+00:00", kNow), -60.0);
  EXPECT_DOUBLE_EQ(*span_seconds("2026-03-10T11:00:00", std::nullopt, kNow), 3600.0);  // no offset: UTC
  EXPECT_FALSE(span_seconds("not a time", "2026-03-10T10:00:00Z", kNow));
  // kNow fills in for an absent end, not for one that cannot be read.
  EXPECT_FALSE(span_seconds("2026-03-10T10:00:00Z", "garbage", kNow));
  EXPECT_FALSE(span_seconds(std::nullopt, std::nullopt, kNow));
}

TEST(WithUsage, KeepsLiveAndRowsWithTokens) {
  // Being live is enough to stay without a token figure; in the other rows zero tokens count as no
  // usage, like absent ones.
  ReportRow live = row(1, "Codex CLI", std::nullopt, std::nullopt, "live");
  live.is_live = true;
  auto shown = with_usage({live, row(2, "Codex CLI", std::nullopt, 0), row(3, "Codex CLI", std::nullopt, std::nullopt),
                           row(4, "Codex CLI", std::nullopt, 5)});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].id, RowId{std::int64_t{1}});
  EXPECT_EQ(shown[1].id, RowId{std::int64_t{4}});
}

TEST(PerToolSummary, SplitsLiveFinalAndSurfaces) {
  ReportRow live = row(1, "Claude Code Desktop", "a", 1000, "live");
  live.is_live = true;
  live.origin = "desktop";
  live.duration_seconds = 30;
  ReportRow closed = row(2, "Claude Code CLI", "b", 2000);
  closed.duration_seconds = 60;
  // A row without a cost still counts and adds its time: 60 + 10 = 70 seconds, with 2.0 from the
  // other row alone.
  ReportRow no_cost = row(3, "Claude Code CLI", "c", 7);
  no_cost.cost_usd.reset();
  no_cost.duration_seconds = 10;
  auto s = per_tool_summary({live, closed, no_cost});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].first, "Claude Code Desktop");
  EXPECT_EQ(s[0].second, (ToolSummary{1, 1, 30, 0, 1.0, 0, 1.0}));
  EXPECT_EQ(s[1].first, "Claude Code CLI");
  EXPECT_EQ(s[1].second, (ToolSummary{2, 0, 70, 2.0, 0, 2.0, 0}));
}

TEST(GroupByConversation, SameConversationTakesTheFreshestFigure) {
  ReportRow closed = row(1, "Claude Code Desktop", "conv-1", 1000);
  closed.started_at = "2026-03-10T08:00:00+00:00";
  ReportRow live = row(2, "Claude Code Desktop", "conv-1", 1500, "live");
  live.is_live = true;
  live.ended_at.reset();
  // The map is keyed by detector name, without the surface suffix the rows carry. With no chain
  // callback, an equal conversation id is what joins the rows.
  auto out = group_by_conversation({closed, live}, {{"Claude Code", "claude"}}, nullptr, kNow);
  ASSERT_EQ(out.size(), 1u);
  // Both rows report one conversation, so the larger figure stands: 1500, not the sum 2500.
  EXPECT_EQ(out[0].tokens[TokenFigure::Total], 1500);
  EXPECT_DOUBLE_EQ(*out[0].cost_usd, 1.5);
  EXPECT_EQ(out[0].status, "live");
  EXPECT_TRUE(out[0].is_live);
  EXPECT_EQ(out[0].sessions, 2);
  EXPECT_EQ(out[0].started_at, "2026-03-10T08:00:00+00:00");
  // One open member leaves the merged row open, so the span runs from the earliest start, 08:00,
  // to kNow at 12:00.
  EXPECT_FALSE(out[0].ended_at);
  EXPECT_DOUBLE_EQ(*out[0].duration_seconds, 4 * 3600.0);
  EXPECT_EQ(out[0].id, RowId{std::int64_t{2}});  // the lead: most tokens
}

TEST(GroupByConversation, ContinuedConversationAddsTheIdsFigures) {
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;
  ChainGroupsFn chains = [&](const std::string& slug, const std::vector<std::string>& ids) {
    asked.emplace_back(slug, ids);
    std::map<std::string, std::string> m;
    // Each id starts as its own root; the Claude answer then points b-later at a-first, even when
    // b-later is asked about alone, as for the Desktop row.
    for (const auto& id : ids) m[id] = id;
    if (slug == "claude") m["b-later"] = "a-first";
    return m;
  };
  // Two rows of the older id (the later one fresher) and one of the continued id.
  ReportRow a1 = row(1, "Claude Code CLI", "a-first", 100);
  ReportRow a2 = row(2, "Claude Code CLI", "a-first", 300);
  ReportRow b = row(3, "Claude Code CLI", "b-later", 50);
  ReportRow other_surface = row(4, "Claude Code Desktop", "b-later", 9);
  // An absent id and an empty one both mean no known conversation: such rows are not joined, not
  // even to each other.
  ReportRow loose1 = row(5, "Claude Code CLI", std::nullopt, 5);
  ReportRow loose2 = row(6, "Claude Code CLI", "", 5);
  auto out = group_by_conversation({a1, loose1, a2, b, other_surface, loose2},
                                   {{"Claude Code", "claude"}}, chains, kNow);
  // Six rows become four, each placed where its first member stood. The Desktop row shares b-later
  // but not the tool, so it stays apart.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].tokens[TokenFigure::Total], 350);  // freshest a-first (300) + b-later (50)
  EXPECT_EQ(out[0].sessions, 3);
  EXPECT_EQ(out[1].id, RowId{std::int64_t{5}});
  EXPECT_EQ(out[2].tool, "Claude Code Desktop");
  EXPECT_EQ(out[2].tokens[TokenFigure::Total], 9);
  EXPECT_EQ(out[3].id, RowId{std::int64_t{6}});
  // Slugs are found under the detector name behind the display suffix; ids sorted.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (std::pair<std::string, std::vector<std::string>>{"claude", {"a-first", "b-later"}}));
  EXPECT_EQ(asked[1].second, (std::vector<std::string>{"b-later"}));
}

TEST(MergeRows, StatusByRankFirstMemberOnTie) {
  // no_data outranks error although it comes second; with equal ranks, as pending and an unknown
  // status have below, the first member decides.
  auto merged = merge_rows({row(1, "T", "x", 0, "error"), row(2, "T", "x", 0, "no_data")}, kNow);
  EXPECT_EQ(merged.status, "no_data");
  merged = merge_rows({row(1, "T", "x", 0, "pending"), row(2, "T", "x", 0, "whatever")}, kNow);
  EXPECT_EQ(merged.status, "pending");
  merged = merge_rows({row(1, "T", "x", 0, "whatever"), row(2, "T", "x", 0, "pending")}, kNow);
  EXPECT_EQ(merged.status, "whatever");
  merged = merge_rows({row(1, "T", "x", 10, "matched"), row(2, "T", "x", 10, "approximate_daily")}, kNow);
  EXPECT_EQ(merged.display_status, "closed");
  EXPECT_EQ(merged.id, RowId{std::int64_t{1}});  // tie on tokens: the first member leads
  // All members closed: the latest end.
  ReportRow later = row(2, "T", "x", 1, "matched");
  later.ended_at = "2026-03-10T11:30:00+00:00";
  merged = merge_rows({row(1, "T", "x", 1), later}, kNow);
  EXPECT_EQ(merged.ended_at, "2026-03-10T11:30:00+00:00");
  EXPECT_FALSE(merged.is_live);
}

// A continued conversation's ids add their splits model by model; a member
// whose cost is not split leaves the merged row without one.
TEST(MergeRows, SplitsByModelAddUpWhereEveryCostIsSplit) {
  ReportRow a = row(1, "Claude Code CLI", "a", 300);  // cost 0.3
  // The parts add up to the row: 200 + 100 tokens, 0.25 + 0.05 = 0.3. Both rows have haiku, so the
  // merge must add into that entry, not append a second.
  a.model_split = {{"opus", 0, 0, 0, 0, 200, 0.25}, {"haiku", 0, 0, 0, 0, 100, 0.05}};
  ReportRow b = row(2, "Claude Code CLI", "b", 100);  // cost 0.1
  b.model_split = {{"haiku", 0, 0, 0, 0, 100, 0.1}};
  ReportRow unsplit = row(3, "Claude Code CLI", "c", 50);
  ReportRow empty = row(4, "Claude Code CLI", "d", 0);

  // The cost is written as a sum because 0.05 + 0.1 in doubles is not exactly the literal 0.15.
  const records::ModelSplit both = {{"opus", 0, 0, 0, 0, 200, 0.25}, {"haiku", 0, 0, 0, 0, 200, 0.05 + 0.1}};
  EXPECT_EQ(merge_rows({a, b}, kNow).model_split, both);
  EXPECT_EQ(merge_rows({a, b, empty}, kNow).model_split, both);  // nothing to split
  // The second row costs 0.05 but has no split. The first row's parts alone would fall short of
  // the merged cost, so the split is dropped whole.
  EXPECT_TRUE(merge_rows({a, unsplit}, kNow).model_split.empty());

  auto j = to_json(merge_rows({a, b}, kNow))["model_split"];
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["model"], "haiku");
  EXPECT_EQ(j[1]["tokens_total"], 200);
  EXPECT_TRUE(to_json(b)["model_split"].is_null());  // one model is the row itself
}

TEST(ReportRowJson, KeysInFixedOrder) {
  ReportRow r = row(7, "Codex CLI", std::nullopt, std::nullopt);
  auto j = to_json(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tool", "repo", "terminal", "origin", "command", "started_at",
                                            "ended_at", "duration_seconds", "model", "tokens_input", "tokens_output",
                                            "tokens_cache_read", "tokens_cache_creation", "tokens_total", "cost_usd",
                                            "api_equivalent_usd", "is_live", "status", "display_status", "tier",
                                            "conversation_id", "sessions", "premium_requests", "seen", "unpriced",
                                            "model_split"}));
  EXPECT_TRUE(j["tokens_total"].is_null());
  EXPECT_EQ(j["id"], 7);
  r.id = std::string("conv:abc");
  EXPECT_EQ(to_json(r)["id"], "conv:abc");
}

}  // namespace
}  // namespace tavrolin::reporting
