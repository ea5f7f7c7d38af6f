// Live figures of running sessions and the day's conversations of a tool.
#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/usage_records.h"
#include "tavrolin/reporting/live_usage.h"

namespace tavrolin::reporting {
namespace {

using namespace detail;
using namespace test;

// The day's conversations in their JSON form.
std::vector<Json> conversation_records(const std::vector<DayConversation>& list) {
  std::vector<Json> out;
  for (const auto& c : list) out.push_back(record_json(c));
  return out;
}

// Shared set-up for running sessions and, through the class derived from it, for a day's
// conversations. The fake fetcher keeps a list of its calls, so a test can tell a fetch that found
// nothing from no fetch at all. Members depend on earlier ones: settings on home, detectors on
// claude.
class LiveUsage : public ::testing::Test {
 protected:
  TempDir home;
  Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};  // reports never ask aiusage
  std::shared_ptr<FakeDetector> claude = fake("Claude Code", "claude");
  detectors::DetectorsByTool detectors{{"Claude Code", claude}};
  // Noon of today: every session a test opens "minutes ago" starts on the
  // same local day, whenever the test runs.
  util::Micros now = *platform::local_day_start(platform::local_date(util::now_micros())) + 12 * 3600 * 1'000'000LL;

  Json open_row(std::int64_t id, double started_ago) {
    return Json{{"id", id},         {"tool", "Claude Code"}, {"source", "cli"},
                {"terminal", "bash"}, {"repo", "/home/me/proj"}, {"command", "claude"},
                {"started_at", iso_ago(started_ago, now)}, {"ended_at", nullptr}};
  }
  std::optional<Json> live(const Json& row, EntriesCache* cache = nullptr,
                           const std::set<std::string>* exclude = nullptr) {
    auto record = live_usage_for_session(settings, fetcher, detectors, session_row(row), cache, exclude, now);
    return record ? std::optional<Json>(record_json(*record)) : std::nullopt;
  }
};

TEST_F(LiveUsage, YoungSessionGetsNothingAndRunsNothing) {
  // The entry would fit, being written 5 seconds ago, so it is the session's age of 30 seconds
  // that refuses it. The empty call list shows the age is checked before anything is fetched.
  fetcher.ccusage["claude"] = {entry("c1", iso_ago(5, now), 100, 0.5, iso_ago(20, now))};
  EXPECT_FALSE(live(open_row(1, 30)));
  EXPECT_TRUE(fetcher.calls().empty());
}

TEST_F(LiveUsage, MatchesTheConversationBeingWrittenAndSharesOneFetch) {
  fetcher.ccusage["claude"] = {entry("c1", iso_ago(120, now), 1000, 2.5, iso_ago(600, now))};
  EntriesCache cache;
  auto first = live(open_row(1, 1200), &cache);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["enrichment_external_id"], "c1");
  EXPECT_EQ((*first)["tokens_total"], 1000);
  EXPECT_DOUBLE_EQ((*first)["cost_usd"].get<double>(), 2.5);
  EXPECT_FALSE(first->contains("status"));
  // A second open session of the same tool and day uses the cached entries.
  auto second = live(open_row(2, 900), &cache);
  // Both sessions are given c1, the sole entry: a lookup reserves nothing, so keeping a
  // conversation from being matched twice is up to the exclude set.
  ASSERT_TRUE(second);
  EXPECT_EQ(fetcher.call_count(), 1u);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(std::get<0>(cache.begin()->first), "claude");
}

TEST_F(LiveUsage, ExcludedConversationIsNeverReturned) {
  fetcher.ccusage["claude"] = {entry("c1", iso_ago(60, now), 1000, 2.5, iso_ago(300, now))};
  // With its one candidate excluded the session gets no figure; an excluded id that matches no
  // entry changes nothing.
  std::set<std::string> excluded{"c1"};
  EXPECT_FALSE(live(open_row(1, 1200), nullptr, &excluded));
  std::set<std::string> other{"c9"};
  EXPECT_TRUE(live(open_row(1, 1200), nullptr, &other));
}

TEST_F(LiveUsage, FailedFetchGivesNothingAndIsNotCached) {
  fetcher.failing.insert("claude");
  EntriesCache cache;
  EXPECT_FALSE(live(open_row(1, 1200), &cache));
  // A failure leaves no entry behind, not even an empty one, so the next lookup asks again: two
  // calls in all.
  EXPECT_TRUE(cache.empty());
  EXPECT_FALSE(live(open_row(1, 1200), &cache));
  EXPECT_EQ(fetcher.call_count(), 2u);
}

TEST_F(LiveUsage, ToolWithoutSourceOrDetectorGetsNothing) {
  // A detector without a slug, a tool without a detector, and a start that cannot be read each end
  // the lookup before a fetch. The tool is set back before the third case so that the time alone
  // is at fault.
  detectors.emplace("Aider", fake("Aider", std::nullopt));
  Json row = open_row(1, 1200);
  row["tool"] = "Aider";
  EXPECT_FALSE(live(row));
  row["tool"] = "Unknown Tool";
  EXPECT_FALSE(live(row));
  row["tool"] = "Claude Code";
  row["started_at"] = "not a time";
  EXPECT_FALSE(live(row));
  EXPECT_TRUE(fetcher.calls().empty());
}

TEST_F(LiveUsage, LocalReaderIsCachedUnderTheToolName) {
  detectors::DetectorIdentity id;
  id.tool_name = "GitHub Copilot CLI";
  id.ccusage_slug = "copilot";
  id.usage_slice_slug = "copilot-local";
  // The detector brings its own reader, which is used although a ccusage slug is set too; the
  // fetcher stays unasked.
  auto copilot = std::make_shared<FakeDetector>(id, [&](std::string_view, std::string_view) {
    Json e = entry("copilot-session-1", iso_ago(30, now), 40, 0.0, iso_ago(400, now));
    e["totalCost"] = nullptr;
    e["messages"] = 3;
    return usage_entries({e});
  });
  detectors.emplace("GitHub Copilot CLI", copilot);
  Json row = open_row(5, 1200);
  row["tool"] = "GitHub Copilot CLI";
  EntriesCache cache;
  auto rec = live(row, &cache);
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["enrichment_external_id"], "copilot-session-1");
  EXPECT_EQ((*rec)["messages"], 3);
  EXPECT_TRUE((*rec)["cost_usd"].is_null());
  EXPECT_TRUE(fetcher.calls().empty());
  ASSERT_EQ(cache.size(), 1u);
  // The key is a prefix and the tool name, where fetched entries use the slug. The second lookup
  // finds it, so the reader runs once.
  EXPECT_EQ(std::get<0>(cache.begin()->first), "local:GitHub Copilot CLI");
  live(row, &cache);
  EXPECT_EQ(copilot->reads, 1);
}

TEST_F(LiveUsage, DropStaleKeepsOnlyWhatIsStillWritten) {
  auto ids = [](const UsageEntries& list) {
    std::vector<std::string> out;
    for (const UsageEntry& e : list) out.push_back(e.id.value_or(""));
    return out;
  };
  using V = std::vector<std::string>;
  // An entry silent for 3000 seconds goes while one written 120 seconds ago stays. Without a date
  // nothing proves an entry stale, so it is kept.
  EXPECT_EQ(ids(drop_stale_for_live(settings,
                                    usage_entries({entry("fresh", iso_ago(120, now), 1, 0),
                                                   entry("stale", iso_ago(3000, now), 1, 0),
                                                   entry("undated", std::nullopt, 1, 0)}),
                                    now)),
            (V{"fresh", "undated"}));
  // 3600 and 3700 seconds are both beyond the 3000 dropped above, yet both come back: when no
  // entry passes, the list is returned whole rather than emptied.
  EXPECT_EQ(ids(drop_stale_for_live(
                settings, usage_entries({entry("a", iso_ago(3600, now), 1, 0), entry("b", iso_ago(3700, now), 1, 0)}),
                now)),
            (V{"a", "b"}));
  EXPECT_EQ(ids(drop_stale_for_live(settings, usage_entries({entry("old", iso_ago(20000, now), 1, 0)}), now)),
            (V{"old"}));
}

TEST_F(LiveUsage, StaleCandidateLosesToTheOneBeingWritten) {
  // The short chat that lies wholly inside the session scores full containment,
  // but it ended 50 minutes ago; the resumed, older conversation is the live one.
  fetcher.ccusage["claude"] = {entry("short-old", iso_ago(3000, now), 500, 1.0, iso_ago(3300, now)),
                               entry("resumed", iso_ago(120, now), 900, 2.0, iso_ago(90000, now))};
  // The session opened 3600 seconds ago, so short-old, from 3300 to 3000, fits inside it while
  // resumed began long before. Fit alone would pick the wrong one.
  auto rec = live(open_row(1, 3600));
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["enrichment_external_id"], "resumed");
}

// --- day conversations -------------------------------------------------------

class DayConversations : public LiveUsage {
 protected:
  // The id doubles as the path below the sessions folder, which is how an entry leads to its log.
  // A failed ASSERT leaves just this helper; the test itself runs on.
  void rollout(const std::string& id, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    ASSERT_TRUE(util::write_file(util::path_from_utf8(settings.codex_sessions_dir) / util::path_from_utf8(id + ".jsonl"),
                                 text));
  }
};

TEST_F(DayConversations, CodexRecordsCarryTheDaysStartAndTheOriginator) {
  // An hour into each local day, whatever the zone.
  auto at = [](const char* day, int minutes) {
    // In microseconds: at(day, 30) adds 90 minutes, or 5,400,000,000, which is beyond 32 bits,
    // hence the LL.
    return util::format_utc_iso(*platform::local_day_start(day) + (60 + minutes) * 60'000'000LL);
  };
  auto line = [](const std::string& ts, const std::string& rest) { return R"({"timestamp":")" + ts + "\"," + rest + "}"; };
  const std::string resumed = "2026/03/09/rollout-2026-03-09T12-00-00-aaa";
  rollout(resumed,
          {line(at("2026-03-09", 0), R"("type":"session_meta","payload":{"originator":"Codex Desktop","cwd":"/home/me/app"})"),
           line(at("2026-03-09", 5), R"("type":"event_msg","payload":{"type":"user_message"})"),
           line(at("2026-03-10", 30), R"("type":"event_msg","payload":{"type":"user_message"})")});
  const std::string unreadable = "2026/03/10/rollout-missing";
  Json no_tokens = entry("2026/03/10/rollout-empty", "2026-03-10T13:00:00Z", 0, 0);
  Json no_id = entry("", "2026-03-10T13:00:00Z", 50, 1.0);
  // 50 tokens would be enough, but without an id nothing names the conversation, so it is left out
  // like the one with zero tokens.
  no_id.erase("sessionId");
  fetcher.ccusage["codex"] = {entry(resumed, "2026-03-10T12:40:00Z", 700, 1.25), no_tokens, no_id,
                              entry(unreadable, "2026-03-10T14:00:00Z", 30, 0.1)};

  auto list = conversation_records(conversations_for_day(settings, fetcher, "codex", *util::parse_day_window("2026-03-10", "2026-03-11")));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(fetcher.calls().front(), (FakeFetcher::Call{"ccusage", "codex", "2026-03-10", "2026-03-11"}));
  EXPECT_EQ(list[0]["enrichment_external_id"], resumed);
  // The first log line within the day, not the start on the 9th; the last activity comes from the
  // entry. Originator and folder are read from session_meta, although that line is dated the day
  // before.
  EXPECT_EQ(list[0]["first_activity"], at("2026-03-10", 30));
  EXPECT_EQ(list[0]["last_activity"], "2026-03-10T12:40:00Z");
  EXPECT_EQ(list[0]["originator"], "Codex Desktop");
  EXPECT_EQ(list[0]["repo"], "/home/me/app");
  EXPECT_EQ(list[0]["tokens_total"], 700);
  EXPECT_EQ(list[1]["enrichment_external_id"], unreadable);
  // A log that cannot be found costs the record its start and originator, not its place in the
  // list.
  EXPECT_TRUE(list[1]["first_activity"].is_null());
  EXPECT_TRUE(list[1]["originator"].is_null());
}

TEST_F(DayConversations, OtherSlugsUseTheEntrysOwnTimesAndFailuresReachTheCaller) {
  fetcher.ccusage["claude"] = {entry("c1", "2026-03-10T12:40:00Z", 10, 0.1, "2026-03-10T12:00:00Z")};
  auto list = conversation_records(conversations_for_day(settings, fetcher, "claude", *util::parse_day_window("2026-03-10", "2026-03-11")));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["first_activity"], "2026-03-10T12:00:00Z");
  EXPECT_TRUE(list[0]["originator"].is_null());
  // Unlike a live lookup, which turns a failed fetch into no figure, the day's list lets the error
  // out, so the caller can tell a failure from an empty day.
  fetcher.failing.insert("codex");
  EXPECT_THROW(conversations_for_day(settings, fetcher, "codex", *util::parse_day_window("2026-03-10", "2026-03-11")),
               EnrichmentRunError);
}

}  // namespace
}  // namespace tavrolin::reporting

namespace tavrolin::reporting {
namespace {

TEST_F(DayConversations, MalformedEntriesAreSkippedNotFatal) {
  // The id and tokens are valid, so wrong types elsewhere do not sink the entry; its times read as
  // null.
  Json odd = entry("y", std::nullopt, 5, 0.1);
  odd["lastActivity"] = 7;
  odd["firstActivity"] = Json::array();
  odd["modelBreakdowns"] = "none";
  // Values that are no objects, an id that is an object and a token count given as text are each
  // skipped without an exception.
  fetcher.ccusage["claude"] = {42, "text", nullptr, Json::array({1}), Json{{"sessionId", Json::object()}},
                               Json{{"sessionId", "x"}, {"totalTokens", "1"}}, odd};
  auto list = conversation_records(conversations_for_day(settings, fetcher, "claude", *util::parse_day_window("2026-03-10", "2026-03-11")));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["enrichment_external_id"], "y");
  EXPECT_TRUE(list[0]["first_activity"].is_null());
  EXPECT_TRUE(list[0]["last_activity"].is_null());

  // The same entries offered to a running session give no live figure, and no failure.
  fetcher.ccusage["claude"].pop_back();
  // odd was last in the list and the one usable entry; with it removed, nothing is left to match.
  EXPECT_FALSE(live(open_row(1, 1200)));
}

}  // namespace
}  // namespace tavrolin::reporting
