// A closed GitHub Copilot CLI row enriched by the real detectors from a
// session folder, then read back from the day document, the range document
// and the CSV: tokens by kind, models, requests and premium requests.
#include <gtest/gtest.h>

#include "enrichment/test_support.h"
#include "support/fake_fetcher.h"
#include "support/zone_scope.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/enrichment/detector_context.h"
#include "tavrolin/enrichment/enrichment.h"
#include "tavrolin/records/store.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/reporting/range_document.h"
#include "tavrolin/reporting/sessions_csv.h"

namespace tavrolin::enrichment {
namespace {

using util::Json;

constexpr const char* EVENTS =
    R"({"type":"session.start","data":{"sessionId":"c0ffee","version":1,"producer":"copilot-agent","copilotVersion":"1.0.78","startTime":"2026-08-05T17:02:01.395Z","context":{"cwd":"/home/me/proj","branch":"main"}},"id":"1","timestamp":"2026-08-05T17:02:01.437Z","parentId":null})" "\n"
    R"({"type":"session.model_change","data":{"newModel":"auto"},"id":"2","timestamp":"2026-08-05T17:02:03.109Z","parentId":"1"})" "\n"
    R"({"type":"assistant.message","data":{"messageId":"m","model":"claude-haiku-4.5","content":"ok","outputTokens":35,"requestId":"R1"},"id":"3","timestamp":"2026-08-05T17:02:09.970Z","parentId":"2"})" "\n"
    R"({"type":"session.usage_checkpoint","data":{"totalNanoAiu":1593750000,"totalPremiumRequests":0.33,"modelCacheState":[{"modelId":"claude-haiku-4.5"}]},"id":"4","timestamp":"2026-08-05T17:02:10.039Z","parentId":"3"})" "\n"
    R"({"type":"session.shutdown","data":{"shutdownType":"routine","totalPremiumRequests":0.33,"modelMetrics":{"claude-haiku-4.5":{"requests":{"count":1,"cost":0.33},"usage":{"inputTokens":12612,"outputTokens":35,"cacheReadTokens":0,"cacheWriteTokens":12602,"reasoningTokens":28}}}},"id":"5","timestamp":"2026-08-05T17:02:12.931Z","parentId":"4"})" "\n"
    R"({"type":"session.resume","data":{"context":{"cwd":"/home/me/proj"}},"id":"6","timestamp":"2026-08-05T17:02:24.805Z","parentId":"5"})" "\n"
    R"({"type":"assistant.message","data":{"messageId":"n","model":"gpt-5-mini","content":"again","outputTokens":88,"requestId":"R2"},"id":"7","timestamp":"2026-08-05T17:02:31.688Z","parentId":"6"})" "\n"
    R"({"type":"session.shutdown","data":{"shutdownType":"routine","totalPremiumRequests":0.33,"modelMetrics":{"claude-haiku-4.5":{"requests":{"count":1,"cost":0.33},"usage":{"inputTokens":12612,"outputTokens":35,"cacheReadTokens":0,"cacheWriteTokens":12602,"reasoningTokens":28}},"gpt-5-mini":{"requests":{"count":1,"cost":0},"usage":{"inputTokens":10813,"outputTokens":88,"cacheReadTokens":1536,"cacheWriteTokens":0,"reasoningTokens":64}}}},"id":"8","timestamp":"2026-08-05T17:02:37.349Z","parentId":"7"})" "\n";

TEST(CopilotEnrich, ClosedRowCarriesTheNewestShutdownsFiguresEverywhere) {
  TAVROLIN_IN_ZONE("UTC");
  test::TempDir home;
  Settings settings = test::temp_settings(home.path());
  test::write_text(home.path() / "copilot" / "session-state" / "c0ffee" / "events.jsonl", EVENTS);
  const auto detectors = detectors::detectors_by_tool(detectors::build_all_detectors(process_detector_context(settings)));
  test::FakeFetcher fetcher;
  ClaimLocks locks;
  std::int64_t id = 0;
  {
    Store store(settings.db_path);
    Event ev{.tool = "GitHub Copilot CLI",
             .event = EventType::SESSION_STARTED,
             .metadata = Json{{"pid", 4242}, {"repo", "/home/me/proj"}, {"command", "copilot"}},
             .timestamp = "2026-08-05T17:02:00+00:00"};
    id = store.open_session(ev);
    store.close_session(id, "2026-08-05T17:04:00+00:00");
    enrich_session({settings, fetcher, locks}, store, detectors, id);
    const Row row = *store.get_session(id);
    EXPECT_EQ(row.get_text("enrichment_status"), "matched");
    EXPECT_EQ(row.get_text("enrichment_source"), "local");
    EXPECT_EQ(row.get_text("enrichment_external_id"), "c0ffee");
    EXPECT_EQ(row.get_int("tokens_input"), 10 + 9277);
    EXPECT_EQ(row.get_int("tokens_cache_read"), 1536);
    EXPECT_EQ(row.get_int("tokens_cache_creation"), 12602);
    EXPECT_EQ(row.get_int("tokens_output"), 123);
    EXPECT_EQ(row.get_int("tokens_total"), 23548);
    EXPECT_EQ(row.get_int("messages"), 2);
    EXPECT_EQ(row.get_real("premium_requests"), 0.33);
    EXPECT_EQ(row.get_text("models"), "claude-haiku-4.5,gpt-5-mini");
    EXPECT_FALSE(row.get_real("cost_usd"));  // unknown, never $0
  }
  EXPECT_TRUE(fetcher.calls().empty());

  const Json day = Json::parse(reporting::day_document_json(settings, fetcher, detectors, "2026-08-05"));
  ASSERT_EQ(day["sessions"].size(), 1u);
  EXPECT_EQ(day["sessions"][0]["premium_requests"], 0.33);
  EXPECT_EQ(day["sessions"][0]["tokens_total"], 23548);
  EXPECT_TRUE(day["sessions"][0]["cost_usd"].is_null());
  EXPECT_EQ(day["totals"]["premium_requests"], 0.33);

  const reporting::DayRange range = *util::parse_day_window("2026-08-05", "2026-08-06");
  const Json doc = Json::parse(reporting::range_document_json(settings, fetcher, detectors, range));
  EXPECT_EQ(doc["totals"]["premium_requests"], 0.33);

  const std::string csv = reporting::sessions_csv_text(settings, fetcher, detectors, range);
  const std::string header = csv.substr(0, csv.find("\r\n"));
  EXPECT_NE(header.find(",premium_requests"), std::string::npos) << header;
  EXPECT_NE(csv.find(",0.33"), std::string::npos) << csv;
}

}  // namespace
}  // namespace tavrolin::enrichment
