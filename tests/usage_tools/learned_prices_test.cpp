// Prices learned from a usage tool's answers: solved per model and kind from
// the tool's own figures, kept in the database across a restart.
#include "tavrolin/usage_tools/learned_prices.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/temp_dir.h"
#include "support/usage_entries.h"
#include "tavrolin/records/store.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;

namespace {

// The arguments take the 5-minute writes before the 1-hour ones, while the initializer names the
// 1-hour field first, because designated initializers must follow the order of declaration.
// Swapping two arguments still compiles, as all five have the same type.
records::TokenCounts kinds(std::int64_t in, std::int64_t out, std::int64_t read, std::int64_t w5, std::int64_t w1h) {
  return records::TokenCounts{.input = in, .output = out, .cache_read = read, .cache_write_1h = w1h, .cache_write_5m = w5};
}

// Sonnet's list: $3 input, $15 output, $0.30 reads, $3.75 and $6 writes per million.
constexpr records::KindPrices kSonnet{3e-6, 15e-6, 0.3e-6, 3.75e-6, 6e-6};
// A list of another shape (output 8x input, reads a tenth, no writes).
constexpr records::KindPrices kOther{1.25e-6, 10e-6, 0.125e-6, 0, 0};

// The prices are dollars per single token, so the tolerance of 1e-12 allows a difference of
// $0.000001 per million tokens.
void expect_prices(const records::KindPrices& got, const records::KindPrices& want, const char* what) {
  EXPECT_NEAR(got.input, want.input, 1e-12) << what;
  EXPECT_NEAR(got.output, want.output, 1e-12) << what;
  EXPECT_NEAR(got.cache_read, want.cache_read, 1e-12) << what;
  EXPECT_NEAR(got.cache_write_5m, want.cache_write_5m, 1e-12) << what;
  EXPECT_NEAR(got.cache_write_1h, want.cache_write_1h, 1e-12) << what;
}

TEST(LearnedPrices, SolvedFromTheToolsFiguresPerKind) {
  // Costs are computed from the price list itself, so an exact solution exists for each case's
  // rows.
  auto row = [](const records::KindPrices& p, records::TokenCounts t) { return PriceRow{t, cost_at(t, p)}; };
  struct Case {
    const char* what;
    std::vector<PriceRow> rows;
    records::KindPrices want;
  };
  // The first case has one equation for four kinds of token, so it can only come out right if the
  // solver brings a price shape of its own. The last has four rows for the three kinds it uses,
  // enough to settle their prices without such a shape.
  const std::vector<Case> cases = {
      {"one row of the list's shape", {row(kSonnet, kinds(120, 3000, 90000, 4000, 0))}, kSonnet},
      {"both write lifetimes", {row(kSonnet, kinds(10, 50, 1000, 0, 800)), row(kSonnet, kinds(5, 9, 0, 300, 0))},
       kSonnet},
      {"another shape, told apart by enough rows",
       {row(kOther, kinds(1000, 100, 0, 0, 0)), row(kOther, kinds(200, 900, 100, 0, 0)),
        row(kOther, kinds(50, 10, 40000, 0, 0)), row(kOther, kinds(700, 700, 7000, 0, 0))},
       kOther},
  };
  for (const Case& c : cases) {
    const auto solved = solve_prices(c.rows);
    ASSERT_TRUE(solved) << c.what;
    EXPECT_LT(solved->max_error, 1e-9) << c.what;
    // A kind no row has keeps the shape's price; the others are the list's.
    records::KindPrices want = c.want;
    // Testing one lifetime is enough here: kSonnet prices both kinds of write and kOther neither.
    // For kOther the solved write prices are copied into the expectation, so they are not checked.
    const bool writes = want.cache_write_5m > 0;
    if (!writes) {
      want.cache_write_5m = solved->prices.cache_write_5m;
      want.cache_write_1h = solved->prices.cache_write_1h;
    }
    expect_prices(solved->prices, want, c.what);
  }
  EXPECT_FALSE(solve_prices({}));
  EXPECT_FALSE(solve_prices({PriceRow{kinds(100, 10, 0, 0, 0), 0.0}})) << "a model the tool prices at nothing";
}

TEST(LearnedPrices, FiguresThatAreNotLinearAreNotLearned) {
  LearnedPrices prices;
  records::UsageEntries entries;
  // The same tokens at two costs: no prices give both back.
  for (const char* id : {"a", "b"}) {
    records::UsageEntry e;
    e.id = id;
    records::ModelBreakdown b;
    b.model_name = "m";
    // 100 input and 10 output tokens cost 0.001 in one entry and 0.002 in the other.
    b.cost = std::string(id) == "a" ? 0.001 : 0.002;
    b.counts.tokens[records::TokenFigure::Input] = 100;
    b.counts.tokens[records::TokenFigure::Output] = 10;
    e.breakdowns = {b};
    entries.push_back(e);
  }
  prices.learn("claude", entries, {});
  EXPECT_FALSE(prices.prices("claude", "m"));
  // A model whose figures give no prices still counts as named by the tool, so the two queries
  // must be able to differ.
  EXPECT_TRUE(prices.named("claude", "m"));
  EXPECT_FALSE(prices.named("claude", "other"));
}

TEST(LearnedPrices, CacheWritesAreSplitAsTheReaderReadThem) {
  const records::UsageEntry entry = test::parsed_entry(R"({"sessionId":"c1","modelBreakdowns":[
    {"modelName":"claude-sonnet-4-5","inputTokens":10,"outputTokens":20,"cacheReadTokens":300,
     "cacheCreationTokens":1000,"cost":0.5},
    {"modelName":"claude-haiku-4-5","inputTokens":1,"outputTokens":2,"cacheReadTokens":0,
     "cacheCreationTokens":40,"cost":0.1},
    {"modelName":"claude-opus-4-5","inputTokens":1,"outputTokens":2,"cacheReadTokens":0,
     "cacheCreationTokens":0,"cost":0.2}]})");
  // Only the ratio of the reader's writes matters, not their size: 30 to 10 splits the tool's 1000
  // into 750 and 250. Opus has no reader entry either, but with zero writes it needs no split and
  // stays.
  const ConversationTokens reader = {{"c1", {{"claude-sonnet-4-5", kinds(0, 0, 0, 30, 10)}}}};
  const auto rows = price_rows({entry}, reader);
  ASSERT_EQ(rows.size(), 2u) << "haiku's writes have no split: left out";
  const PriceRow& sonnet = rows.at({"c1", "claude-sonnet-4-5"});
  EXPECT_EQ(sonnet.tokens, kinds(10, 20, 300, 750, 250));
  EXPECT_EQ(sonnet.cost, 0.5);
  EXPECT_EQ(rows.at({"c1", "claude-opus-4-5"}).tokens, kinds(1, 2, 0, 0, 0));
}

TEST(LearnedPrices, KeptInTheDatabaseAcrossARestart) {
  test::TempDir dir;
  const std::string db = dir.str("t.db");
  // A database made before the table: the Store's open adds it.
  { records::Store store(db); }
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    // Without IF EXISTS the statement fails when the table is absent, so this also shows that the
    // first open created it.
    ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE learned_prices", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  { records::Store store(db); }
  // The cost is Sonnet's list applied to the counts: 120 * 3e-6 + 3000 * 15e-6 + 90000 * 0.3e-6 =
  // 0.00036 + 0.045 + 0.027 = 0.07236.
  const records::UsageEntry entry = test::parsed_entry(R"({"sessionId":"c1","modelBreakdowns":[
    {"modelName":"claude-sonnet-4-5","inputTokens":120,"outputTokens":3000,"cacheReadTokens":90000,
     "cacheCreationTokens":0,"cost":0.07236}]})");
  LearnedPrices before(database_persist(db));
  before.learn("claude", {entry}, {});
  const auto learned = before.prices("claude", "claude-sonnet-4-5");
  ASSERT_TRUE(learned);
  EXPECT_NEAR(learned->input, 3e-6, 1e-15);

  // A fresh object stands for the restarted program: it learns nothing itself, so whatever it
  // holds came from the database.
  LearnedPrices after;
  load_database_prices(after, db);
  // Compared with == and no tolerance, so the stored prices must come back exactly as they were
  // learned.
  EXPECT_EQ(after.prices("claude", "claude-sonnet-4-5"), learned);
  EXPECT_EQ(after.all(), before.all());
  EXPECT_FALSE(after.prices("codex", "claude-sonnet-4-5"));
  LearnedPrices none;
  // A database that does not exist leaves the prices empty and is not an error.
  load_database_prices(none, dir.str("missing.db"));
  EXPECT_TRUE(none.all().empty());
}

}  // namespace
