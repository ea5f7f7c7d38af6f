// Normalizing usage entries and cutting them to a window of days.
#include "tavrolin/figures/normalize.h"

#include <gtest/gtest.h>

#include <map>

#include "enrichment/test_support.h"
#include "platform/local_time.h"
#include "support/usage_entries.h"
#include "support/usage_records.h"
#include "tavrolin/util/time.h"

namespace tavrolin::figures {
namespace {

using util::Json;

// Checks how a usage entry becomes a normalized record and how that record is cut down to a window
// of days. Entries start as JSON and pass through normalize_entry; a cut then changes the record
// in place through apply_sliced_usage. Most cut tests build the slice by hand, so that token
// counts and weights can be set apart from each other: counts replace the token columns, while
// weights set the share of the cost. The Codex test instead writes a log and lets normalize_entry
// find and slice it. The rest covers the split by model, the list of model costs and the
// fingerprint.
SlicedUsage sliced(std::int64_t window_total, std::int64_t lifetime_total, double window_weight,
                   double lifetime_weight) {
  SlicedUsage s;
  s.window_total = window_total;
  s.lifetime_total = lifetime_total;
  s.window_weight = window_weight;
  s.lifetime_weight = lifetime_weight;
  // The window's tokens are all put down as input and repeated as the total, so the parts agree
  // with the sum.
  s.fields = {window_total, 0, 0, 0, window_total};
  return s;
}

// Normalizes without a slug or a window, so nothing is cut: this is the record with the tool's own
// figures.
Json base_record(const Json& entry) {
  Settings settings = test::temp_settings();
  return test::record_json(normalize_entry(settings, test::usage_entry(entry)));
}

// The record of `entry` cut by `slice` (Claude's weights), in its JSON form.
Json sliced_record(const Json& entry, const std::optional<SlicedUsage>& slice) {
  const UsageEntry parsed = test::usage_entry(entry);
  // The cut below changes this record in place, so the JSON form must be taken after it.
  NormalizedUsage n = normalize_entry(test::temp_settings(), parsed);
  apply_sliced_usage(n, parsed, slice, "claude");
  return test::record_json(n);
}

TEST(NormalizeEntry, MapsFieldsToColumnNamesUnchanged) {
  Json entry = Json::parse(R"({"sessionId":"abc","inputTokens":10,"outputTokens":20,
    "cacheReadTokens":30,"cacheCreationTokens":40,"totalTokens":100,"totalCost":1.25,
    "modelsUsed":["m1","","m2"],"projectPath":"-home-me-proj","messages":3})");
  Json n = base_record(entry);
  EXPECT_EQ(n["enrichment_external_id"], "abc");
  EXPECT_EQ(n["tokens_input"], 10);
  EXPECT_EQ(n["tokens_output"], 20);
  EXPECT_EQ(n["tokens_cache_read"], 30);
  EXPECT_EQ(n["tokens_cache_creation"], 40);
  EXPECT_EQ(n["tokens_total"], 100);
  EXPECT_DOUBLE_EQ(n["cost_usd"].get<double>(), 1.25);
  // The empty name between the two is dropped and leaves no stray comma behind.
  EXPECT_EQ(n["models"], "m1,m2");
  EXPECT_EQ(n["messages"], 3);
  EXPECT_FALSE(n.contains("repo"));  // a project key is not a folder
}

TEST(NormalizeEntry, ModelAndCostRules) {
  // Each row holds an entry, the expected models and the expected cost, with nullptr for JSON
  // null. Names taken from a "models" object come out sorted, so "gpt-b" and "gpt-a" give
  // "gpt-a,gpt-b". In a list of breakdowns, items that are not objects or lack a name are skipped.
  // A cost of 0 stays 0 and does not turn into null.
  struct Case {
    const char* entry;
    Json models;
    Json cost;
  } cases[] = {
      // The first rule that applies wins, even when it gives nothing.
      {R"({"modelsUsed":[],"modelBreakdowns":[{"modelName":"x","cost":1}]})", nullptr, nullptr},
      {R"({"modelsUsed":null,"models":{"a":{}}})", nullptr, nullptr},
      {R"({"models":{"gpt-b":{},"gpt-a":{}}})", "gpt-a,gpt-b", nullptr},
      {R"({"modelBreakdowns":[5,{"modelName":""},{"modelName":"m1"},{"cost":2},{"modelName":"m2"}]})",
       "m1,m2", nullptr},
      {R"({"modelBreakdowns":{"modelName":"m1"}})", nullptr, nullptr},
      {R"({"models":[1,2]})", nullptr, nullptr},
      // "totalCost" wins when present, even when null.
      {R"({"totalCost":null,"costUSD":1.5})", nullptr, nullptr},
      {R"({"costUSD":1.5})", nullptr, 1.5},
      {R"({"totalCost":0})", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Json n = base_record(Json::parse(c.entry));
    EXPECT_EQ(n["models"], c.models);
    EXPECT_EQ(n["cost_usd"], c.cost);
    EXPECT_TRUE(n["enrichment_external_id"].is_null());
    EXPECT_FALSE(n.contains("messages"));
  }
}

TEST(NormalizeEntry, RepoFromAbsoluteProjectPathOrCodexRollout) {
  test::TempDir home;
  Settings settings = test::temp_settings(home.path());
  // The session id is the path below the sessions folder without its extension, so "2026/12/r1"
  // leads to this file.
  test::write_text(home.path() / "codex" / "sessions" / "2026" / "12" / "r1.jsonl",
                   R"({"timestamp":"2026-12-20T09:00:00Z","payload":{"cwd":"/home/me/real","originator":"Codex Desktop"}})"
                   "\n");
  // The folder in the rollout wins over the entry's own project path, although that one is
  // absolute too.
  Json codex = test::record_json(normalize_entry(settings, test::parsed_entry(R"({"sessionId":"2026/12/r1","projectPath":"/ignored"})")));
  EXPECT_EQ(codex["repo"], "/home/me/real");
  // No rollout exists for this id, so the absolute project path is used.
  Json folder = test::record_json(normalize_entry(settings, test::parsed_entry(R"({"sessionId":"x","projectPath":"/home/me/p"})")));
  EXPECT_EQ(folder["repo"], "/home/me/p");
  Json key = test::record_json(normalize_entry(settings, test::parsed_entry(R"({"projectPath":"C--Users-me-proj"})")));
  EXPECT_FALSE(key.contains("repo"));
}

TEST(NormalizeEntry, WithoutIdSlugOrDatesNothingIsSliced) {
  test::TempDir home;
  Settings settings = test::temp_settings(home.path());
  Json entry = Json::parse(R"({"sessionId":"s1","inputTokens":7,"totalTokens":7,"totalCost":2.0})");
  // Slicing needs a slug, a window and an id. Each of these three calls leaves out a different
  // one, and the entry's own figures must come through.
  Json no_slug = test::record_json(normalize_entry(settings, test::usage_entry(entry), std::nullopt, util::parse_day_window("2026-12-20", "2026-12-21")));
  Json no_dates = test::record_json(normalize_entry(settings, test::usage_entry(entry), "claude", std::nullopt));
  Json no_id = test::record_json(normalize_entry(settings, test::parsed_entry(R"({"inputTokens":7,"totalCost":2.0})"),
                               "claude", util::parse_day_window("2026-12-20", "2026-12-21")));
  EXPECT_EQ(no_slug["tokens_input"], 7);
  EXPECT_EQ(no_dates["tokens_input"], 7);
  EXPECT_DOUBLE_EQ(no_id["cost_usd"].get<double>(), 2.0);
}

// 100 weighted units before the window and 300 inside; tool cost 8.00.
TEST(ApplySlice, BlendedCostFollowsTheWindowShareOfTheToolLifetime) {
  // The share is the window's weight of 300 over a lifetime. With the tool's 400 that is 3/4: 6.00
  // of 8.00, or 1.125 of 1.50. With the reader's 500 it is 3/5, or 4.80. A missing output count is
  // not read as 0: it makes the tool's lifetime unusable, while an explicit 0 does not.
  struct Case {
    const char* name;
    const char* entry;
    double lifetime_weight;  // the reader's
    Json expected_cost;
  } cases[] = {
      {"tool lifetime 400", R"({"inputTokens":400,"outputTokens":0,"totalTokens":400,"totalCost":8.0})",
       400, 6.0},
      // 250 < the window's 300: the reader's own lifetime is used.
      {"tool lifetime below window", R"({"inputTokens":250,"outputTokens":0,"totalTokens":400,"totalCost":8.0})",
       500, 4.8},
      // Counts the tool did not report fully: the reader's lifetime.
      {"no output figure", R"({"inputTokens":400,"totalTokens":400,"totalCost":8.0})", 500, 4.8},
      {"cost null, costUSD used", R"({"inputTokens":400,"outputTokens":0,"totalCost":null,"costUSD":1.5})",
       400, 1.125},
      {"no cost", R"({"inputTokens":400,"outputTokens":0,"totalTokens":400})", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json entry = Json::parse(c.entry);
    // 300 of 400 tokens lie in the window in each case, so there is something to cut; only the
    // reader's lifetime weight varies. No per-model weights are set, which leaves the blended
    // share.
    SlicedUsage s = sliced(300, 400, 300, c.lifetime_weight);
    s.models_in_window = {"m-window"};
    Json n = sliced_record(entry, s);
    EXPECT_EQ(n["tokens_input"], 300);
    EXPECT_EQ(n["tokens_total"], 300);
    EXPECT_EQ(n["models"], "m-window");
    if (c.expected_cost.is_null()) {
      EXPECT_TRUE(n["cost_usd"].is_null());
    } else {
      EXPECT_NEAR(n["cost_usd"].get<double>(), c.expected_cost.get<double>(), 1e-12);
    }
  }
}

TEST(ApplySlice, LeavesTheToolFiguresWhenInDoubt) {
  // The input count of 999 occurs in none of the slices, so a cut made by mistake would show. The
  // total of 350 is chosen to lie below the 360 of the last case.
  Json entry = Json::parse(R"({"sessionId":"s","inputTokens":999,"outputTokens":0,"totalTokens":350,
    "totalCost":8.0,"modelsUsed":["tool-model"]})");
  // Each row is a reason not to cut: there is no slice; the window holds all 400 of 400 tokens; a
  // lifetime weight of 0 gives nothing to divide by; or 360 tokens in the window would exceed the
  // 350 the tool reports for the whole conversation.
  struct Case {
    const char* name;
    std::optional<SlicedUsage> slice;
  } cases[] = {
      {"no slice", std::nullopt},
      {"whole conversation inside", sliced(400, 400, 300, 400)},
      {"no lifetime weight", sliced(300, 400, 0, 0)},
      {"window larger than the tool's total", sliced(360, 400, 300, 400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json before = base_record(entry);
    Json n = sliced_record(entry, c.slice);
    // Comparing whole records also catches a change in a column that the case does not name.
    EXPECT_EQ(n, before);
  }
}

TEST(ApplySlice, EmptyWindowGivesZeroTokensAndZeroCost) {
  Json entry = Json::parse(R"({"inputTokens":400,"outputTokens":0,"totalTokens":400,"totalCost":8.0,
    "modelsUsed":["m"]})");
  // The lifetime weight is still 400, so the share is a real 0/400. The cost becomes 0 and not
  // null, which would mean that it is unknown.
  SlicedUsage s = sliced(0, 400, 0, 400);
  Json n = sliced_record(entry, s);
  EXPECT_EQ(n["tokens_total"], 0);
  EXPECT_EQ(n["cost_usd"].get<double>(), 0.0);
  EXPECT_EQ(n["models"], "m");  // no model in the window: the entry's names stay
}

TEST(ApplySlice, PerModelCostsWhenEveryModelIsKnown) {
  // Model a: tool lifetime 200 (input), window 150 -> 3/4 of 4.00.
  // Model b: tool lifetime 100, window 10 -> 1/10 of 2.00.
  Json entry = Json::parse(R"({"inputTokens":300,"outputTokens":0,"totalTokens":300,"totalCost":6.0,
    "modelBreakdowns":[{"modelName":"a","cost":4.0,"inputTokens":200,"outputTokens":0},
                       {"modelName":"b","cost":2.0,"inputTokens":100,"outputTokens":0}]})");
  SlicedUsage s = sliced(160, 300, 160, 300);
  // Each pair is the model's weight in the window, then over its lifetime. Together they make up
  // the slice's own weights: 150 + 10 = 160 and 200 + 100 = 300.
  s.by_model["a"] = {150, 200};
  s.by_model["b"] = {10, 100};
  Json n = sliced_record(entry, s);
  EXPECT_NEAR(n["cost_usd"].get<double>(), 3.0 + 0.2, 1e-12);

  // One model unknown to the reader: the blended ratio for the whole cost.
  s.by_model.erase("b");
  s.by_model["c"] = {10, 100};
  Json blended = sliced_record(entry, s);
  EXPECT_NEAR(blended["cost_usd"].get<double>(), 6.0 * 160 / 300, 1e-12);
}

// Each model's part: the tool's own breakdowns when nothing is cut, each
// model's share of the window when the cost is apportioned model by model.
TEST(ModelSplit, PartsFollowEachModelsTokensAndAddUpToTheCost) {
  const UsageEntry entry = test::usage_entry(Json::parse(R"({"sessionId":"s","inputTokens":300,"outputTokens":0,
    "totalTokens":300,"totalCost":6.0,
    "modelBreakdowns":[{"modelName":"a","cost":4.0,"inputTokens":200,"outputTokens":0},
                       {"modelName":"b","cost":2.0,"inputTokens":100,"outputTokens":0,"totalTokens":100}]})"));
  const NormalizedUsage whole = normalize_entry(test::temp_settings(), entry);
  // A part is a name, four token counts, their total and a cost. Breakdown "a" gives no total, so
  // its 200 comes from its counts.
  EXPECT_EQ(whole.model_split, (ModelSplit{{"a", 200, 0, 0, 0, 200, 4.0}, {"b", 100, 0, 0, 0, 100, 2.0}}));

  struct Case {
    const char* what;
    // The third member holds the model's token counts in the window, apart from its weights. For
    // "b" the weights 10/100 set the cost at 0.20 of 2.00, while its part reports the 4 + 1 = 5
    // tokens themselves.
    std::map<std::string, ModelWeights> by_model;
    ModelSplit parts;
  };
  const Case cases[] = {
      {"both models in the window",
       {{"a", {150, 200, {150, 0, 0, 0, 150}}}, {"b", {10, 100, {4, 1, 0, 0, 5}}}},
       {{"a", 150, 0, 0, 0, 150, 3.0}, {"b", 4, 1, 0, 0, 5, 0.2}}},
      {"a model with nothing in the window has no part",
       {{"a", {150, 200, {150, 0, 0, 0, 150}}}, {"b", {0, 100, {}}}},
       {{"a", 150, 0, 0, 0, 150, 3.0}}},
      {"a model unknown to the reader: blended, no split",
       {{"a", {150, 200, {150, 0, 0, 0, 150}}}, {"c", {10, 100, {10, 0, 0, 0, 10}}}},
       {}},
  };
  for (const Case& c : cases) {
    SlicedUsage s = sliced(160, 300, 160, 300);
    s.by_model = c.by_model;
    // A fresh copy for each case, since the cut changes the record and a later case must not start
    // from one already cut.
    NormalizedUsage n = whole;
    apply_sliced_usage(n, entry, s, "claude");
    // The loop indexes both lists by position, so their sizes have to agree before it runs.
    ASSERT_EQ(n.model_split.size(), c.parts.size()) << c.what;
    double sum = 0;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      ModelPart want = c.parts[i], got = n.model_split[i];
      // No expected cost is negative, so a part without a cost shows up as -1 and fails.
      EXPECT_NEAR(got.cost_usd.value_or(-1), *want.cost_usd, 1e-12) << c.what;
      sum += got.cost_usd.value_or(0);
      // Costs were compared with a tolerance above. They are cleared in both copies so that the
      // exact comparison covers the remaining fields.
      got.cost_usd = want.cost_usd = std::nullopt;
      EXPECT_EQ(got, want) << c.what;
    }
    // With no parts the sum is 0 while the record still has its blended cost, so the two are
    // compared only where there is a split.
    if (!c.parts.empty()) {
      EXPECT_DOUBLE_EQ(sum, std::get<double>(n.cost_usd)) << c.what;
    }
  }
}

// No split where its parts would not make the row's cost.
TEST(ModelSplit, NoneWhereThePartsWouldNotMakeTheCost) {
  // A split is all or nothing: one part without a cost, or parts making 5.0 of a total of 6.0,
  // leaves the record with none.
  const char* entries[] = {
      // a breakdown without a cost
      R"({"totalCost":6.0,"modelBreakdowns":[{"modelName":"a","cost":4.0},{"modelName":"b"}]})",
      // breakdowns that do not add up to the total
      R"({"totalCost":6.0,"modelBreakdowns":[{"modelName":"a","cost":4.0},{"modelName":"b","cost":1.0}]})",
      // the row keeps a null total, however the breakdowns are priced
      R"({"totalCost":null,"costUSD":1.5,"modelBreakdowns":[{"modelName":"a","cost":1.5}]})",
      // Codex: models named without their costs
      R"({"costUSD":1.5,"models":{"gpt-5":{"inputTokens":10,"outputTokens":5},"gpt-5-mini":{"inputTokens":1}}})",
  };
  for (const char* e : entries)
    EXPECT_TRUE(normalize_entry(test::temp_settings(), test::usage_entry(Json::parse(e))).model_split.empty()) << e;
}

// A Codex conversation begun yesterday and resumed today, read from its real
// rollout: today's tokens, today's share of the cost by Codex's weights, the
// rollout's folder and the model it names.
TEST(NormalizeEntry, SlicesAResumedCodexRolloutToToday) {
  test::TempDir home;
  Settings settings = test::temp_settings(home.path());
  // Both days come from one reading of the clock, so the log's times and the window agree on what
  // today is.
  const std::string today = platform::local_today(), yesterday = *util::add_days(today, -1);
  auto noon = [](const std::string& day) {
    // Times are counted in microseconds. Noon keeps the events hours away from midnight, so an
    // hour's clock change cannot push one into another day.
    return util::format_utc_iso(*platform::local_day_start(day) + 12LL * 3600 * 1000000);
  };
  // The totals are running sums since the conversation began, so a day's use is the difference
  // between two of them. The last usage is fixed at 1, so adding those up would not give the
  // expected counts.
  auto tokens = [](const std::string& at, int input, int output) {
    return R"({"timestamp":")" + at + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":)" +
           std::to_string(input) + R"(,"cached_input_tokens":0,"output_tokens":)" + std::to_string(output) +
           R"(},"last_token_usage":{"input_tokens":1}}}})" "\n";
  };
  test::write_text(home.path() / "codex" / "sessions" / "r-1.jsonl",
                   R"({"timestamp":")" + noon(yesterday) + R"(","type":"session_meta","payload":{"cwd":"/w/p","originator":"codex_cli_rs"}})" "\n" +
                       R"({"timestamp":")" + noon(yesterday) + R"(","type":"turn_context","payload":{"model":"gpt-5"}})" "\n" +
                       tokens(noon(yesterday), 1000, 100) + tokens(noon(today), 4000, 400));
  Json entry = {{"sessionId", "r-1"},   {"lastActivity", noon(today)}, {"inputTokens", 4000},
                {"outputTokens", 400},  {"cacheReadTokens", 0},        {"cacheCreationTokens", 0},
                {"totalTokens", 4400},  {"totalCost", 1.0},            {"models", {{"gpt-5", Json::object()}}}};
  // Kept to show that parsing and normalizing leave the caller's JSON as it was.
  const Json original = entry;
  Json n = test::record_json(normalize_entry(settings, test::usage_entry(entry), "codex", util::parse_day_window(today, *util::add_days(today, 1))));
  EXPECT_EQ(entry, original);
  // Yesterday's last totals are taken off today's: 4000 - 1000 input and 400 - 100 output, 3300
  // together.
  EXPECT_EQ(n["tokens_input"], 3000);
  EXPECT_EQ(n["tokens_output"], 300);
  EXPECT_EQ(n["tokens_total"], 3300);
  // Weights: output 6 inputs. Today 3000 + 1800 of a lifetime 4000 + 2400.
  EXPECT_NEAR(n["cost_usd"].get<double>(), 4800.0 / 6400.0, 1e-12);
  EXPECT_EQ(n["models"], "gpt-5");
  EXPECT_EQ(n["repo"], "/w/p");
  // The whole conversation in the window: the tool's figures stand.
  Json whole = test::record_json(normalize_entry(settings, test::usage_entry(entry), "codex", util::parse_day_window(yesterday, *util::add_days(today, 1))));
  EXPECT_EQ(whole["tokens_total"], 4400);
  EXPECT_EQ(whole["cost_usd"], 1.0);
}

TEST(ModelCosts, KeepsOnlyNamedItemsWithACost) {
  // "b" has a null cost, the unnamed item has nothing to be listed under, and "junk" is not an
  // object, so all three drop out. "c" stays because 0 is a cost.
  Json entry = Json::parse(R"({"modelBreakdowns":[{"modelName":"a","cost":1.5},{"modelName":"b","cost":null},
    {"modelName":"","cost":2},"junk",{"modelName":"c","cost":0}]})");
  const UsageEntry parsed = test::usage_entry(entry);
  auto costs = model_costs(parsed);
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(std::get<0>(costs[0]), "a");
  EXPECT_EQ(std::get<1>(costs[0]), 1.5);
  EXPECT_EQ(std::get<0>(costs[1]), "c");
  // Costs are read from the breakdowns; a cost inside a "models" object is not picked up.
  EXPECT_TRUE(model_costs(test::parsed_entry(R"({"models":{"a":{"cost":1}}})")).empty());
}

TEST(EntryFingerprint, RoundsCostToSixPlaces) {
  // Both costs round to 1.234567, so noise past the sixth place does not make an entry look
  // changed.
  EXPECT_EQ(entry_fingerprint(10, 1.23456749), entry_fingerprint(10, 1.2345671));
  EXPECT_NE(entry_fingerprint(10, 1.234567), entry_fingerprint(10, 1.234568));
  // A missing cost stays missing and is not turned into 0, which would be a real figure.
  EXPECT_EQ(entry_fingerprint(std::nullopt, std::nullopt).second, std::nullopt);
}

}  // namespace
}  // namespace tavrolin::figures
