// The ledger's records in the day document: a (conversation, day) that a
// session row holds is that row; one no row holds is a row of its own, seen
// in the logs only; unpriced tokens are not free.
#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/reporting/ledger_rows.h"

namespace tavrolin::reporting {

using records::LedgerRecord;

namespace {

using namespace detail;
using namespace test;

// Fills a temporary database with a session row and ledger records, builds the day payload and
// checks how the two sides join. record() makes the ledger side and seed() the session side; they
// meet where a record's conversation id equals the row's enrichment_external_id. build() opens a
// store of its own on the same path at each call, so it sees what the test wrote just before. The
// tests ask for a local day three days back.
LedgerRecord record(const std::string& id, const std::string& day, std::int64_t tokens, std::optional<double> cost,
                    bool unpriced = false) {
  LedgerRecord r;
  r.tool = "Claude Code";
  r.conversation_id = id;
  r.day = day;
  r.tokens[records::TokenFigure::Input] = tokens;
  r.tokens.total() = tokens;
  r.cost_usd = cost;
  r.unpriced = unpriced;
  r.models = "claude-sonnet-4-20250514";
  r.repo = "/home/me/proj";
  r.first_activity = day + "T09:00:00+00:00";
  r.last_activity = day + "T09:30:00+00:00";
  r.source = "ccusage";
  return r;
}

class LedgerRows : public ::testing::Test {
 protected:
  TempDir home;
  records::Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};
  detection::detectors::DetectorsByTool detectors{{"Claude Code", fake("Claude Code", "claude")}};
  util::Micros now = util::now_micros();
  // Computed from now, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string past = *util::add_days(platform::local_date(now), -3);

  Json build(const std::string& date) {
    records::Store store(settings.db_path);
    ReportContext ctx{settings, fetcher, detectors, now};
    return Json::parse(util::dump_ascii(build_payload(ctx, store, date)));
  }
};

TEST_F(LedgerRows, EachConversationOfADayCountsOnce) {
  const auto start = platform::local_day_start(past);
  ASSERT_TRUE(start);
  {
    records::Store store(settings.db_path);
    // Offsets from local midnight, one and two hours in, keep the session on this day whatever the
    // zone.
    seed(store, {.started = util::format_utc_iso(*start + 3600LL * 1'000'000),
                 .ended = util::format_utc_iso(*start + 7200LL * 1'000'000),
                 .enrichment = {{"enrichment_status", std::string("matched")},
                                {"tokens_total", std::int64_t{1000}},
                                {"cost_usd", 1.0},
                                {"enrichment_external_id", std::string("held")}}});
  }
  records::ConversationLedger ledger(settings.db_path);
  // Same id and same 1000 tokens as the session row: adding the record as well would count them
  // twice.
  ledger.replace_conversation("Claude Code", "held", {record("held", past, 1000, 1.0)});
  LedgerRecord two_models = record("unseen", past, 500, 0.5);
  // The parts match the record: 200 + 300 = 500 tokens, 0.4 + 0.1 = 0.5.
  two_models.model_split = {{"claude-opus-4", 200, 0, 0, 0, 200, 0.4}, {"claude-haiku-4", 300, 0, 0, 0, 300, 0.1}};
  ledger.replace_conversation("Claude Code", "unseen", {two_models});
  // Here 0.0 comes with the unpriced flag, so the document must show null, not a free
  // conversation.
  LedgerRecord local = record("local-model", past, 300, 0.0, true);
  local.model_split = {{"a", 100, 0, 0, 0, 100, 0.0}, {"b", 200, 0, 0, 0, 200, 0.0}};
  ledger.replace_conversation("Claude Code", "local-model", {local});
  ledger.replace_conversation("Claude Code", "other-day", {record("other-day", *util::add_days(past, -1), 7, 0.01)});

  const Json doc = build(past);
  // Four records give three rows: held goes into the session row and other-day belongs to the day
  // before. The size is checked first because the map below would hide a repeated id.
  ASSERT_EQ(doc["sessions"].size(), 3u) << doc.dump();
  std::map<std::string, Json> by_conversation;
  for (const Json& r : doc["sessions"]) by_conversation[r["conversation_id"].get<std::string>()] = r;
  EXPECT_EQ(by_conversation["held"]["seen"], "running");
  EXPECT_TRUE(by_conversation["held"]["id"].is_number());
  const Json& unseen = by_conversation["unseen"];
  EXPECT_EQ(unseen["seen"], "logs");
  EXPECT_EQ(unseen["id"], "log:unseen");
  EXPECT_EQ(unseen["display_status"], "seen in logs only");
  EXPECT_TRUE(unseen["terminal"].is_null());
  EXPECT_TRUE(unseen["command"].is_null());
  EXPECT_EQ(unseen["tool"], "Claude Code CLI");
  // From the record's first to its last activity, 09:00 to 09:30.
  EXPECT_EQ(unseen["duration_seconds"], 1800.0);
  // The day of the logs is split by model as a session row is.
  ASSERT_EQ(unseen["model_split"].size(), 2u);
  EXPECT_EQ(unseen["model_split"][0]["model"], "claude-opus-4");
  EXPECT_DOUBLE_EQ(unseen["model_split"][0]["cost_usd"].get<double>(), 0.4);
  const Json& unpriced = by_conversation["local-model"];
  EXPECT_EQ(unpriced["unpriced"], true);
  EXPECT_TRUE(unpriced["cost_usd"].is_null());
  EXPECT_TRUE(unpriced["model_split"].is_null());  // no price, no parts of one
  // 1000 + 500 + 300: unpriced tokens count here, while the cost is just 1.0 + 0.5 and the flag
  // marks the total as lacking a price.
  EXPECT_EQ(doc["totals"]["total_tokens"], 1800);
  EXPECT_DOUBLE_EQ(doc["totals"]["total_cost"].get<double>(), 1.5);
  EXPECT_EQ(doc["totals"]["unpriced"], true);
  EXPECT_EQ(doc["totals"]["session_count"], 3);
}

TEST_F(LedgerRows, ProgressShowsWhileTheFirstReadRuns) {
  records::ConversationLedger ledger(settings.db_path);
  EXPECT_TRUE(build(past)["history"].is_null());
  ledger.set_progress({1240, 3173, true});
  const Json running = build(past)["history"];
  EXPECT_EQ(running["read"], 1240);
  EXPECT_EQ(running["total"], 3173);
  // With the third field false, history goes back to null, as it was before progress was set.
  ledger.set_progress({3173, 3173, false});
  EXPECT_TRUE(build(past)["history"].is_null());
}

}  // namespace
}  // namespace tavrolin::reporting
