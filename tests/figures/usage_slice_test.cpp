/*
 * Pins down how token counts become weights and how dated records become a usage slice. A weight
 * multiplies each kind of token by a ratio picked by slug and, for some slugs, by model, then adds
 * the products. The same weighing is checked from three sides: on plain counts, on the JSON record
 * of a usage tool, and on records summed over a date window and over their lifetime. The last test
 * goes the whole way, from a log file on disk through slice_usage to the weights. Input that
 * cannot be weighed or sliced must give an empty result, not a zero.
 */
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "tavrolin/figures/usage_slice.h"

namespace tavrolin::figures {

using records::TokenCounts;

namespace {

using logs::Record;
using test::LogHome;
using test::write_file;

// The braces of the counts go by position: input, output, cache reads, one-hour cache writes,
// five-minute cache writes, thoughts. A list of five leaves thoughts at zero.
Record rec(const char* date, const char* model, TokenCounts t) { return Record{date, model, t}; }

TEST(Weights, TableAndUnknownSlug) {
  TokenCounts t{10, 2, 100, 4, 8};
  // 10 + 2 x 5 + 100 x 0.1 + 4 x 2 + 8 x 1.25 = 48. Swapping the last two counts would change the
  // sum, so the order of the two write kinds matters.
  EXPECT_DOUBLE_EQ(weight(t, "claude"), 48.0);
  EXPECT_DOUBLE_EQ(weight(t, "codex"), 50.0);
  EXPECT_DOUBLE_EQ(weight(t, "gemini"), 48.0);  // 10 + 2 x 8 + 100 x 0.1 + 4 + 8
  // Every kind counts once here, so the weight equals the total of 124.
  EXPECT_DOUBLE_EQ(weight(t, "copilot"), 124.0);
  EXPECT_DOUBLE_EQ(weight(t, "amp"), 48.0);
  EXPECT_DOUBLE_EQ(weight(t), 48.0);
  EXPECT_EQ(t.total(), 124);
  EXPECT_EQ(TokenCounts{}.total(), 0);
  EXPECT_DOUBLE_EQ(weight(TokenCounts{}), 0.0);
  // Weights go by "copilot" while the slicer goes by "copilot-local": the two lookups do not
  // accept the same names.
  EXPECT_TRUE(has_slicer("copilot-local"));
  EXPECT_FALSE(has_slicer("copilot"));
  // Thought tokens are a kind of their own, weighed like output and counted in the total.
  TokenCounts with_thoughts{10, 2, 100, 4, 8, 3};
  // The three thoughts add 3 x 5 to the 48 above; for gemini they add 3 x 8, and in the flat row 3
  // x 1.
  EXPECT_DOUBLE_EQ(weight(with_thoughts, "claude"), 63.0);
  EXPECT_DOUBLE_EQ(weight(with_thoughts, "gemini"), 72.0);
  EXPECT_DOUBLE_EQ(weight(with_thoughts, "copilot"), 127.0);
  EXPECT_EQ(with_thoughts.total(), 127);
  // Sums and differences go kind by kind.
  EXPECT_EQ((t + with_thoughts).total(), 251);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(with_thoughts - t, (TokenCounts{0, 0, 0, 0, 0, 3}));
  TokenCounts sum;
  sum += t;
  sum += t;
  EXPECT_EQ(sum, (TokenCounts{20, 4, 200, 8, 16, 0}));
}

TEST(Weights, GeminiModelsByTheirOwnPriceRatios) {
  // Input and cache reads give 100 + 1000 x 0.1 = 200 in each case below. Output and thoughts make
  // 15 tokens, so the cases differ by 15 times the output ratio: 8x gives 320, 4x gives 260,
  // claude's 5x gives 275.
  TokenCounts t{100, 10, 1000, 0, 0, 5};
  struct Case {
    const char* slug;
    const char* model;
    double expected;
  };
  for (const Case& c : std::vector<Case>{
           {"gemini", "gemini-2.5-pro", 320.0},                        // the slug's row: output 8x
           {"gemini", "", 320.0},
           {"gemini", "gemini-2.5-flash", 325.0},                      // output 8.33x
           {"gemini", "gemini-2.5-flash-lite-preview-06-17", 260.0},  // the longest prefix: 4x
           {"gemini", "gemini-3.1-pro-preview", 290.0},                // 6x
           {"gemini", "some-new-model", 320.0},
           {"claude", "gemini-2.5-flash", 275.0},                      // rows are per slug
       }) {
    SCOPED_TRACE(std::string(c.slug) + " " + c.model);
    EXPECT_NEAR(weight(t, c.slug, c.model), c.expected, 1e-9);
  }
  EXPECT_DOUBLE_EQ(weight(t, "gemini", "gemini-2.5-pro"), weight(t, "gemini"));
}

TEST(WeightReported, CountsRecordOfAUsageTool) {
  using util::Json;
  // The counts as a tool's record (an entry or a breakdown item) is parsed.
  auto weight_reported = [](const Json& record, double share, std::string_view slug) {
    return figures::weight_reported(records::parse_reported_counts(record), share, slug);
  };
  // Input and output must both be present as numbers. A missing, null or text value gives no
  // weight, whereas null cache figures further down are accepted.
  EXPECT_FALSE(weight_reported(Json::array(), 0.0, "claude"));
  EXPECT_FALSE(weight_reported(Json{{"outputTokens", 1}}, 0.0, "claude"));
  EXPECT_FALSE(weight_reported(Json{{"inputTokens", 1}, {"outputTokens", nullptr}}, 0.0, "claude"));
  EXPECT_FALSE(weight_reported(Json{{"inputTokens", "1"}, {"outputTokens", 1}}, 0.0, "claude"));
  // Without cache figures only input and output weigh.
  EXPECT_DOUBLE_EQ(*weight_reported(Json{{"inputTokens", 10}, {"outputTokens", 2}}, 0.5, "claude"), 20.0);
  EXPECT_DOUBLE_EQ(*weight_reported(Json{{"inputTokens", 10}, {"outputTokens", 2}, {"cacheReadTokens", nullptr},
                                         {"cacheCreationTokens", nullptr}},
                                    0.5, "claude"),
                   20.0);
  // The tool's thoughts are its total's excess over the four classes, weighed by the model's row.
  const Json gemini{{"inputTokens", 100}, {"outputTokens", 10}, {"cacheReadTokens", 1000},
                    {"cacheCreationTokens", 0}, {"totalTokens", 1115}, {"modelsUsed", {"gemini-2.5-flash"}}};
  // The four classes add up to 1110, so a total of 1115 leaves 5 thoughts, the same counts as in
  // the test above.
  EXPECT_NEAR(*weight_reported(gemini, 0.0, "gemini"), 325.0, 1e-9);
  Json item = gemini;
  item.erase("modelsUsed");
  item["modelName"] = "gemini-2.5-pro";
  EXPECT_NEAR(*weight_reported(item, 0.0, "gemini"), 320.0, 1e-9);
  item.erase("totalTokens");  // a per-model item has no total: its thoughts are unknown
  EXPECT_FALSE(weight_reported(item, 0.0, "gemini"));
  Json two = gemini;
  // The same counts weigh 325 by one row and 320 by the other.
  two["modelsUsed"] = {"gemini-2.5-flash", "gemini-2.5-pro"};  // rows that differ: no one weight
  EXPECT_FALSE(weight_reported(two, 0.0, "gemini"));
  two["modelsUsed"] = {"gemini-2.5-pro", "gemini-2.5-pro-preview-06-05"};  // one row
  EXPECT_NEAR(*weight_reported(two, 0.0, "gemini"), 320.0, 1e-9);
  // Other tools count no thoughts: a total beyond the classes adds nothing.
  EXPECT_DOUBLE_EQ(*weight_reported(Json{{"inputTokens", 10}, {"outputTokens", 2}, {"totalTokens", 99}}, 0.0,
                                    "claude"),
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
  // The window takes the second, third and fifth records; the lifetime takes all five.
  auto s = detail::build_sliced_usage(records, "2026-03-10", "2026-03-11", "claude");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window, (TokenCounts{15, 1, 0, 30, 10}));
  EXPECT_EQ(s->lifetime, (TokenCounts{116, 2, 0, 30, 10}));
  EXPECT_EQ(s->window_total, 56);
  EXPECT_EQ(s->lifetime_total, 158);
  // 30 one-hour writes out of 40 writes in all.
  EXPECT_DOUBLE_EQ(s->cache_write_1h_share, 0.75);
  EXPECT_DOUBLE_EQ(s->window_weight, 15 + 5 + 60 + 12.5);
  EXPECT_DOUBLE_EQ(s->lifetime_weight, 116 + 10 + 60 + 12.5);
  // A model is listed if it has a name and counted tokens inside the window, which leaves out the
  // empty name, zeta and haiku.
  EXPECT_EQ(s->models_in_window, (std::vector<std::string>{"opus"}));
  // Unlike the list above, the map also keeps the empty name, zeta and haiku.
  ASSERT_EQ(s->by_model.size(), 4u);
  EXPECT_DOUBLE_EQ(s->by_model.at("").window_weight, 5.0);
  EXPECT_DOUBLE_EQ(s->by_model.at("haiku").window_weight, 0.0);
  EXPECT_DOUBLE_EQ(s->by_model.at("haiku").lifetime_weight, 6.0);
  EXPECT_DOUBLE_EQ(s->by_model.at("opus").lifetime_weight, 100 + 10 + 5 + 60 + 12.5);
  // Both write kinds are reported as one figure here, 30 + 10 = 40.
  EXPECT_EQ(s->fields, (SliceFields{15, 1, 0, 40, 56}));
  EXPECT_EQ(to_json(s->fields), (util::Json{{"tokens_input", 15}, {"tokens_output", 1}, {"tokens_cache_read", 0},
                                             {"tokens_cache_creation", 40}, {"tokens_total", 56}}));
}

TEST(SliceBuild, GeminiThoughtsStayOutOfOutputAndEachModelWeighsByItsRow) {
  std::vector<Record> records = {
      rec("2026-03-10", "gemini-2.5-flash", {100, 10, 1000, 0, 0, 5}),
      rec("2026-03-11", "gemini-2.5-pro", {100, 10, 1000, 0, 0, 5}),
  };
  auto s = detail::build_sliced_usage(records, "2026-03-11", "2026-03-12", "gemini");
  ASSERT_TRUE(s);
  // The classes the tool reports: output without thoughts, the total with them.
  EXPECT_EQ(s->fields, (SliceFields{100, 10, 1000, 0, 1115}));
  EXPECT_EQ(s->lifetime_total, 2230);
  EXPECT_NEAR(s->window_weight, 320.0, 1e-9);
  // 325 + 320: each model is weighed by its own row before adding. Weighing the summed counts by a
  // single row would give 650 or 640.
  EXPECT_NEAR(s->lifetime_weight, 645.0, 1e-9);
  EXPECT_NEAR(s->by_model.at("gemini-2.5-flash").lifetime_weight, 325.0, 1e-9);
  EXPECT_EQ(s->models_in_window, (std::vector<std::string>{"gemini-2.5-pro"}));
}

TEST(SliceBuild, EmptyWindowNoWritesAndBadInput) {
  std::vector<Record> records = {rec("2026-03-10", "m", {3, 4, 5, 0, 0})};
  // Equal bounds make an empty window, yet a slice still comes back because the lifetime has
  // records. With no records at all there is none.
  auto s = detail::build_sliced_usage(records, "2026-03-10", "2026-03-10", "codex");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->window_total, 0);
  EXPECT_DOUBLE_EQ(s->window_weight, 0.0);
  EXPECT_EQ(s->lifetime_total, 12);
  // Without cache writes the share is 0, not a division by zero.
  EXPECT_DOUBLE_EQ(s->cache_write_1h_share, 0.0);
  EXPECT_TRUE(s->models_in_window.empty());
  EXPECT_FALSE(detail::build_sliced_usage({}, "2026-03-10", "2026-03-11", "claude"));
  // An unpadded month, a word, a day that does not exist and an empty text are each refused.
  for (auto [since, until] : {std::pair{"2026-3-10", "2026-03-11"}, std::pair{"2026-03-10", "tomorrow"},
                              std::pair{"2026-02-30", "2026-03-11"}, std::pair{"", "2026-03-11"}}) {
    EXPECT_FALSE(detail::build_sliced_usage(records, since, until, "claude")) << since << " " << until;
  }
}

TEST(SliceUsage, ReadsWithTheSlugsReaderAndWeighsCopilotFlat) {
  LogHome home;
  write_file(home.copilot() / "s1" / "events.jsonl",
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"data\":{\"outputTokens\":"
             "40}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-12T12:00:00Z\",\"data\":{\"outputTokens\":"
             "60}}\n");
  // The session id is the folder name written above. The event of 12 March lies past the window,
  // so its 60 tokens reach the lifetime alone.
  auto s = slice_usage(home.settings, "copilot-local", "s1", "2026-03-10", "2026-03-11");
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(s->window_weight, 40.0);  // flat row, not claude's 5x output
  EXPECT_DOUBLE_EQ(s->lifetime_weight, 100.0);
  // "amp" can be weighed but not sliced; an empty session id and one without logs give no slice
  // either.
  EXPECT_FALSE(slice_usage(home.settings, "amp", "s1", "2026-03-10", "2026-03-11"));
  EXPECT_FALSE(slice_usage(home.settings, "copilot-local", "", "2026-03-10", "2026-03-11"));
  EXPECT_FALSE(slice_usage(home.settings, "claude", "nothing-here", "2026-03-10", "2026-03-11"));
}

}  // namespace
}  // namespace tavrolin::figures
