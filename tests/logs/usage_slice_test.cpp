/*
 * Checks how token counts become weights and how dated records are folded into a usage slice.
 * Hand-made records go straight to _build, which sums a window and a lifetime, overall and by
 * model. One case instead writes a log into a temporary home and goes through slice_usage, so the
 * reader chosen by the slug is covered as well. Expected numbers are spelled out as sums of
 * weighted terms, so a changed factor shows which kind of token it touched.
 */
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "tavrolin/usage/usage_slice.h"

namespace tavrolin::usage {
namespace {

using testing::LogHome;
using testing::write_file;

// The date stays plain text here, so a test can place a record exactly on a window edge.
Record rec(const char* date, const char* model, TokenCounts t) { return Record{date, model, t}; }

TEST(Weights, TableAndUnknownSlug) {
  TokenCounts t{10, 2, 100, 4, 8};
  // Claude's row: 10 input + 2 output x5 + 100 cache reads x0.1 + 4 one-hour writes x2 + 8
  // five-minute writes x1.25 = 48.
  EXPECT_DOUBLE_EQ(weight(t, "claude"), 48.0);
  EXPECT_DOUBLE_EQ(weight(t, "codex"), 50.0);
  // A flat row counts each token once, so the weight equals total(t): 10 + 2 + 100 + 4 + 8 = 124.
  EXPECT_DOUBLE_EQ(weight(t, "gemini"), 124.0);
  EXPECT_DOUBLE_EQ(weight(t, "copilot"), 124.0);
  // A slug without a row of its own weighs like claude, and so does leaving the slug out.
  EXPECT_DOUBLE_EQ(weight(t, "amp"), 48.0);
  EXPECT_DOUBLE_EQ(weight(t), 48.0);
  EXPECT_EQ(total(t), 124);
  EXPECT_EQ(_empty(), TokenCounts{});
  EXPECT_TRUE(has_slicer("copilot-local"));
  EXPECT_FALSE(has_slicer("copilot"));
}

TEST(WeightReported, CountsRecordOfAUsageTool) {
  using util::Json;
  // Input and output must both be present as numbers; an array, a missing field, a null or a
  // numeric string gives no weight rather than zero.
  EXPECT_FALSE(weight_reported(Json::array(), 0.0, "claude"));
  EXPECT_FALSE(weight_reported(Json{{"outputTokens", 1}}, 0.0, "claude"));
  EXPECT_FALSE(weight_reported(Json{{"inputTokens", 1}, {"outputTokens", nullptr}}, 0.0, "claude"));
  EXPECT_FALSE(weight_reported(Json{{"inputTokens", "1"}, {"outputTokens", 1}}, 0.0, "claude"));
  // Without cache figures only input and output weigh.
  EXPECT_DOUBLE_EQ(*weight_reported(Json{{"inputTokens", 10}, {"outputTokens", 2}}, 0.5, "claude"), 20.0);
  // A null cache figure counts as absent, so the result is again 10 + 2 x 5 = 20.
  EXPECT_DOUBLE_EQ(*weight_reported(Json{{"inputTokens", 10}, {"outputTokens", 2}, {"cacheReadTokens", nullptr},
                                         {"cacheCreationTokens", nullptr}},
                                    0.5, "claude"),
                   20.0);
  // Creation 400 at share 0.25: 100 one-hour writes (x2) and 300 five-minute writes (x1.25).
  EXPECT_DOUBLE_EQ(*weight_reported(Json{{"inputTokens", 0}, {"outputTokens", 0}, {"cacheReadTokens", 50},
                                         {"cacheCreationTokens", 400}},
                                    0.25, "claude"),
                   5.0 + 200.0 + 375.0);
}

TEST(SliceBuild, HalfOpenWindowModelsAndShare) {
  std::vector<Record> records = {
      rec("2026-03-09", "opus", {100, 0, 0, 0, 0}),  // before the window
      rec("2026-03-10", "opus", {10, 1, 0, 30, 10}),  // on since: inside
      rec("2026-03-10", "", {5, 0, 0, 0, 0}),         // no model
      rec("2026-03-11", "haiku", {1, 1, 0, 0, 0}),    // on until: outside
      rec("2026-03-10", "zeta", {0, 0, 0, 0, 0}),     // nothing counted
  };
  // The window takes in since and leaves out until, so only the records of 2026-03-10 fall inside
  // it.
  auto s = _build(records, "2026-03-10", "2026-03-11", "claude");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window, (TokenCounts{15, 1, 0, 30, 10}));
  EXPECT_EQ(s->lifetime, (TokenCounts{116, 2, 0, 30, 10}));
  EXPECT_EQ(s->window_total, 56);
  EXPECT_EQ(s->lifetime_total, 158);
  // 30 of the 40 cache-write tokens are one-hour writes.
  EXPECT_DOUBLE_EQ(s->cache_write_1h_share, 0.75);
  EXPECT_DOUBLE_EQ(s->window_weight, 15 + 5 + 60 + 12.5);
  EXPECT_DOUBLE_EQ(s->lifetime_weight, 116 + 10 + 60 + 12.5);
  // Only a named model with tokens inside the window is listed, which drops the empty name, haiku
  // and zeta.
  EXPECT_EQ(s->models_in_window, (std::vector<std::string>{"opus"}));
  // by_model is wider than that list: it keeps the nameless, the out-of-window and the all-zero
  // entries too.
  ASSERT_EQ(s->by_model.size(), 4u);
  EXPECT_DOUBLE_EQ(s->by_model.at("").window_weight, 5.0);
  EXPECT_DOUBLE_EQ(s->by_model.at("haiku").window_weight, 0.0);
  EXPECT_DOUBLE_EQ(s->by_model.at("haiku").lifetime_weight, 6.0);
  EXPECT_DOUBLE_EQ(s->by_model.at("opus").lifetime_weight, 100 + 10 + 5 + 60 + 12.5);
  // The fields merge both kinds of cache write, 30 + 10 = 40, and the total still comes to 56.
  EXPECT_EQ(s->fields, (SliceFields{15, 1, 0, 40, 56}));
  EXPECT_EQ(s->fields.to_json(), (util::Json{{"tokens_input", 15}, {"tokens_output", 1}, {"tokens_cache_read", 0},
                                             {"tokens_cache_creation", 40}, {"tokens_total", 56}}));
}

TEST(SliceBuild, EmptyWindowNoWritesAndBadInput) {
  std::vector<Record> records = {rec("2026-03-10", "m", {3, 4, 5, 0, 0})};
  // Equal bounds make an empty window, yet the slice exists because the lifetime has records.
  auto s = _build(records, "2026-03-10", "2026-03-10", "codex");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window_total, 0);
  EXPECT_DOUBLE_EQ(s->window_weight, 0.0);
  EXPECT_EQ(s->lifetime_total, 12);
  // Without cache writes the share is 0 and not the result of 0 / 0.
  EXPECT_DOUBLE_EQ(s->cache_write_1h_share, 0.0);
  EXPECT_TRUE(s->models_in_window.empty());
  EXPECT_FALSE(_build({}, "2026-03-10", "2026-03-11", "claude"));
  // Both bounds must be real dates written YYYY-MM-DD: a one-digit month, a word, 30 February and
  // an empty string each give no slice.
  for (auto [since, until] : {std::pair{"2026-3-10", "2026-03-11"}, std::pair{"2026-03-10", "tomorrow"},
                              std::pair{"2026-02-30", "2026-03-11"}, std::pair{"", "2026-03-11"}}) {
    EXPECT_FALSE(_build(records, since, until, "claude")) << since << " " << until;
  }
}

TEST(SliceUsage, ReadsWithTheSlugsReaderAndWeighsCopilotFlat) {
  LogHome home;
  write_file(home.copilot() / "s1" / "events.jsonl",
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"data\":{\"outputTokens\":"
             "40}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-12T12:00:00Z\",\"data\":{\"outputTokens\":"
             "60}}\n");
  // The second message, on 12 March, lies past the window and adds its 60 only to the lifetime.
  auto s = slice_usage(home.settings, "copilot-local", "s1", "2026-03-10", "2026-03-11");
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->window_weight, 40.0);  // flat row, not claude's 5x output
  EXPECT_DOUBLE_EQ(s->lifetime_weight, 100.0);
  // No slice comes back for this slug, for an empty session id or for a session without logs.
  EXPECT_FALSE(slice_usage(home.settings, "amp", "s1", "2026-03-10", "2026-03-11"));
  EXPECT_FALSE(slice_usage(home.settings, "copilot-local", "", "2026-03-10", "2026-03-11"));
  EXPECT_FALSE(slice_usage(home.settings, "claude", "nothing-here", "2026-03-10", "2026-03-11"));
}

}  // namespace
}  // namespace tavrolin::usage
