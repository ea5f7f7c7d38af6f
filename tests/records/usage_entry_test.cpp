/*
 * Feeds small JSON texts through parse_usage_entry and compares the resulting UsageEntry with
 * literals. The cases pin down which key wins when several could supply a value, and what becomes
 * of a value of the wrong kind. An entry holds figures twice: as written, in cost and tokens, and
 * as numbers fit for weighing, in cost_to_apportion and counts.
 */
#include "tavrolin/records/usage_entry.h"

#include <gtest/gtest.h>

namespace tavrolin::records {
namespace {

using util::Json;

// Only for texts that must parse: value() throws on an empty result, so rejected inputs call
// parse_usage_entry directly.
UsageEntry parsed(const char* text) { return parse_usage_entry(Json::parse(text)).value(); }

TEST(UsageEntry, OnlyAnObjectIsAnEntry) {
  for (const char* text : {"[]", "null", "\"abc\"", "42"}) EXPECT_FALSE(parse_usage_entry(Json::parse(text))) << text;
  EXPECT_EQ(parsed("{}"), UsageEntry{});
}

TEST(UsageEntry, TotalCostPresentEvenAsNullHidesCostUsd) {
  struct Case {
    const char* text;
    Value cost;
    std::optional<double> apportioned;
  } cases[] = {
      {R"({"totalCost":1.5,"costUSD":9})", 1.5, 1.5},
      {R"({"totalCost":null,"costUSD":9})", null_value(), 9.0},  // written null, apportioned from costUSD
      {R"({"costUSD":2})", std::int64_t{2}, 2.0},
      {R"({"totalCost":"x","costUSD":9})", std::string("x"), std::nullopt},
      {R"({})", null_value(), std::nullopt},
  };
  // With "x" and 9, the text is kept as the cost and nothing is apportioned; only a null or absent
  // totalCost lets costUSD through.
  for (const Case& c : cases) {
    const UsageEntry e = parsed(c.text);
    EXPECT_EQ(e.cost, c.cost) << c.text;
    EXPECT_EQ(e.cost_to_apportion, c.apportioned) << c.text;
  }
}

TEST(UsageEntry, FiguresAsGivenAndTextFieldsOfTheirKind) {
  const UsageEntry e = parsed(
      R"({"sessionId":42,"inputTokens":"12","outputTokens":1.5,"totalTokens":7,"messages":null,
          "firstActivity":5,"lastActivity":"2026-03-10T12:00:00Z","projectPath":"/p"})");
  // A numeric session id becomes text.
  EXPECT_EQ(e.id, "42");
  EXPECT_EQ(e.tokens[TokenFigure::Input], Value{std::string("12")});
  EXPECT_EQ(e.tokens[TokenFigure::Output], Value{1.5});
  // The total is the 7 given, not a sum of the other figures.
  EXPECT_EQ(e.tokens.total(), Value{std::int64_t{7}});
  EXPECT_TRUE(is_null(e.tokens[TokenFigure::CacheRead]));
  EXPECT_TRUE(is_null(e.messages));
  // The number 5 is not text, so the field stays unset.
  EXPECT_FALSE(e.first_activity);
  EXPECT_EQ(e.last_activity, "2026-03-10T12:00:00Z");
  EXPECT_EQ(e.project_path, "/p");
  EXPECT_FALSE(e.counts.tokens[TokenFigure::Input]);  // text is no count to weigh
  EXPECT_EQ(e.counts.tokens[TokenFigure::Output], 1.5);
}

TEST(UsageEntry, ModelNamesAndBreakdowns) {
  using Names = std::vector<std::string>;
  // "modelsUsed" decides when present, even when it is not a list.
  EXPECT_EQ(parsed(R"({"modelsUsed":["a",3,"b"],"models":{"m":{}}})").model_names, (Names{"a", "b"}));
  EXPECT_EQ(parsed(R"({"modelsUsed":"a","models":{"m":{}}})").model_names, Names{});
  // "models" outranks the breakdowns, so "z" is left out, and its keys come out sorted.
  EXPECT_EQ(parsed(R"({"models":{"y":{},"x":{}},"modelBreakdowns":[{"modelName":"z"}]})").model_names,
            (Names{"x", "y"}));
  const UsageEntry e = parsed(
      R"({"modelBreakdowns":[{"modelName":"a","cost":1.5,"inputTokens":3},{"modelName":"","cost":2},"junk",
          {"modelName":"b"}]})");
  // The empty name is dropped here and from the breakdowns, yet price_names below keeps it.
  EXPECT_EQ(e.model_names, (Names{"a", "b"}));
  ASSERT_EQ(e.breakdowns.size(), 2u);
  EXPECT_EQ(e.breakdowns[0].model_name, "a");
  EXPECT_EQ(e.breakdowns[0].cost, 1.5);
  EXPECT_EQ(e.breakdowns[0].counts.tokens[TokenFigure::Input], 3.0);
  EXPECT_EQ(e.breakdowns[0].counts.price_names, Names{"a"});
  EXPECT_FALSE(e.breakdowns[1].cost);
  // The price row's names: "modelName", else a "modelsUsed" list, else the breakdowns' names.
  EXPECT_EQ(e.counts.price_names, (Names{"a", "", "b"}));
  EXPECT_EQ(parsed(R"({"modelName":"n","modelsUsed":["u"]})").counts.price_names, Names{"n"});
  // Unlike model_names, price_names passes over a "modelsUsed" that is not a list.
  EXPECT_EQ(parsed(R"({"modelsUsed":"u","modelBreakdowns":[{"modelName":"b"}]})").counts.price_names, Names{"b"});
}

}  // namespace
}  // namespace tavrolin::records
