// The day document built from a real database file.
#include <gtest/gtest.h>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/usage_records.h"
#include "tavrolin/records/usage_tool_health.h"
#include "tavrolin/reporting/conversations.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/reporting/day_rows.h"

namespace tavrolin::reporting {

using records::SessionRow;
using records::Store;

namespace {

using namespace detail;
using namespace test;

class DayFixture : public ::testing::Test {
 protected:
  TempDir home;
  records::Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};  // reports never ask aiusage
  detection::detectors::DetectorsByTool detectors{{"Claude Code", fake("Claude Code", "claude")},
                            {"Codex CLI", fake("Codex CLI", "codex", "cli", "plus")},
                            {"Codex Desktop", fake("Codex Desktop", "codex", "desktop")},
                            {"Aider", fake("Aider", std::nullopt)}};
  util::Micros now = util::now_micros();
  std::string today = platform::local_date(now);

  // Each call opens its own Store and a new context, so tests can change the database or the
  // fetcher between builds. The result passes through text and back, so checks see what a reader
  // of the document would.
  Json build(const std::string& date) {
    Store store(settings.db_path);
    ReportContext ctx{settings, fetcher, detectors, now};
    return Json::parse(util::dump_ascii(build_payload(ctx, store, date)));
  }
};

class DayDocument : public DayFixture {
 protected:
  // At 00:10, for example, a row started 1700 seconds ago belongs to yesterday and would be
  // missing from today's document, so such a run is skipped instead of failing.
  void SetUp() override {
    // Every row of a test lies within the last half hour of today.
    if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  }
};

TEST_F(DayDocument, TextThatIsNoDateIsEchoedWithZeros) {
  {
    Store store(settings.db_path);
    seed(store, {.started = iso_ago(3600, now), .ended = iso_ago(1800, now),
                 .enrichment = {{"enrichment_status", std::string("matched")}, {"tokens_total", std::int64_t{5}}}});
  }
  std::string text = day_document_json(settings, fetcher, detectors, "yesterday");
  EXPECT_EQ(text,
            R"({"date":"yesterday","totals":{"session_count":0,"total_cost":0.0,"live_cost_total":0.0,)"
            R"("api_value_total":0.0,"total_tokens":0,"active_tools":0,"day_total":0.0,"tokens_input":0,)"
            R"("tokens_output":0,"tokens_cache_read":0,"tokens_cache_creation":0,"premium_requests":0.0,)"
            R"("unpriced":false},"per_tool":{},"sessions":[],"hidden_noise_count":0,"history":null})");
  EXPECT_TRUE(fetcher.calls().empty());
}

// While no usage tool can run, the document says so beside its figures, so
// that its costs do not read as a silent $0.00; the key is absent otherwise.
TEST_F(DayFixture, AUsageToolThatCannotStartIsSaid) {
  EXPECT_FALSE(build(today).contains("usage_tool_problem"));
  records::usage_tool_health().set_cannot_start("ccusage", "Bad EXE format");
  EXPECT_EQ(build(today)["usage_tool_problem"], "ccusage cannot start: Bad EXE format");
  records::usage_tool_health().set_started("ccusage");
  EXPECT_FALSE(build(today).contains("usage_tool_problem"));
}

TEST_F(DayDocument, EmptyDateMeansToday) {
  {
    Store store(settings.db_path);
    seed(store, {.started = iso_ago(600, now), .ended = iso_ago(500, now),
                 .enrichment = {{"enrichment_status", std::string("matched")}, {"tokens_total", std::int64_t{5}}}});
  }
  Json doc = Json::parse(day_document_json(settings, fetcher, detectors, ""));
  EXPECT_EQ(doc["date"], today);
  EXPECT_EQ(doc["totals"]["session_count"], 1);
}

TEST_F(DayDocument, PopulationsAreKeptApart) {
  const std::string conv = "11111111-aaaa";
  {
    Store store(settings.db_path);
    auto matched = [](std::int64_t tokens, std::optional<double> cost, const std::string& id) {
      records::ColumnValues v = {{"enrichment_status", std::string("matched")},
                        {"tokens_total", tokens},
                        {"enrichment_external_id", id}};
      v.emplace_back("cost_usd", cost ? records::Value(*cost) : records::null_value());
      return v;
    };
    // Two process rows serving one conversation, each with its running total.
    seed(store, {.started = iso_ago(1700, now), .ended = iso_ago(1650, now), .enrichment = matched(1000, 1.0, conv)});
    seed(store, {.started = iso_ago(1600, now), .ended = iso_ago(1550, now), .enrichment = matched(1500, 1.5, conv)});
    // Noise, a helper run with nothing to show, and a row without a cost.
    seed(store, {.started = iso_ago(1500, now), .enrichment = {{"enrichment_status", std::string("lost")}}});
    seed(store, {.tool = "Aider", .started = iso_ago(1450, now), .ended = iso_ago(1440, now),
                 .enrichment = {{"enrichment_status", std::string("unsupported")}}});
    seed(store, {.started = iso_ago(1400, now), .ended = iso_ago(1350, now), .terminal = "Claude Desktop",
                 .enrichment = matched(42, std::nullopt, "flat-rate-conv")});
    // An open row whose conversation is being written: live figures.
    seed(store, {.started = iso_ago(1200, now), .repo = "/home/jos\xc3\xa9/app"});
  }
  fetcher.ccusage["claude"] = {entry("live-conv", iso_ago(30, now), 800, 0.25, iso_ago(1000, now))};

  Json doc = build(today);
  const Json& totals = doc["totals"];
  EXPECT_EQ(doc["hidden_noise_count"], 1);
  EXPECT_EQ(totals["session_count"], 3);                    // grouped conversation, flat-rate row, live row
  EXPECT_DOUBLE_EQ(totals["total_cost"].get<double>(), 1.5);  // counted once, not 2.5
  EXPECT_DOUBLE_EQ(totals["live_cost_total"].get<double>(), 0.25);
  EXPECT_EQ(totals["total_tokens"], 1500 + 42 + 800);
  EXPECT_EQ(totals["active_tools"], 1);  // only the live row is still going; Aider has no row shown
  EXPECT_DOUBLE_EQ(totals["day_total"].get<double>(), 1.75);

  const Json& rows = doc["sessions"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["sessions"], 2);
  EXPECT_EQ(rows[0]["tokens_total"], 1500);
  EXPECT_EQ(rows[1]["tool"], "Claude Code Desktop");
  EXPECT_EQ(rows[2]["status"], "live");
  EXPECT_EQ(rows[2]["conversation_id"], "live-conv");
  EXPECT_EQ(rows[2]["repo"], "/home/jos\xc3\xa9/app");

  const Json& cli = doc["per_tool"]["Claude Code CLI"];
  EXPECT_EQ(cli["count"], 2);
  EXPECT_EQ(cli["ongoing"], 1);
  EXPECT_DOUBLE_EQ(cli["final"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(cli["live"].get<double>(), 0.25);
  EXPECT_FALSE(doc["per_tool"].contains("Aider"));

  // Keys in order; the text is pure ASCII.
  Store store(settings.db_path);
  ReportContext ctx{settings, fetcher, detectors, now};
  std::string text = util::dump_ascii(build_payload(ctx, store, today));
  EXPECT_EQ(text.find(R"({"date":)"), 0u);
  EXPECT_LT(text.find(R"("totals":{"session_count":)"), text.find(R"("per_tool":)"));
  EXPECT_LT(text.find(R"("sessions":[)"), text.find(R"("hidden_noise_count":1})"));
  EXPECT_NE(text.find(R"(jos\u00e9)"), std::string::npos);
  for (unsigned char ch : text) ASSERT_LT(ch, 0x80);
}

TEST_F(DayDocument, CodexConversationsReplaceTheCodexProcessRows) {
  {
    Store store(settings.db_path);
    seed(store, {.tool = "Codex CLI", .started = iso_ago(1000, now), .ended = iso_ago(900, now),
                 .terminal = "tmux",
                 .enrichment = {{"enrichment_status", std::string("matched")}, {"tokens_total", std::int64_t{99}}}});
  }
  fetcher.ccusage["codex"] = {entry("2026/03/10/rollout-cli", iso_ago(950, now), 300, 0.3, iso_ago(990, now))};
  Json doc = build(today);
  ASSERT_EQ(doc["sessions"].size(), 1u);
  const Json& row = doc["sessions"][0];
  EXPECT_EQ(row["id"], "conv:2026/03/10/rollout-cli");
  EXPECT_EQ(row["tool"], "Codex CLI");
  EXPECT_EQ(row["terminal"], "tmux");  // borrowed from the day's Codex CLI row
  EXPECT_EQ(row["tier"], "plus");      // no stored tier: the detector's
  EXPECT_EQ(row["status"], "matched");
  EXPECT_EQ(row["tokens_total"], 300);
  EXPECT_TRUE(row["api_equivalent_usd"].is_null());
  EXPECT_EQ(doc["totals"]["active_tools"], 0);  // nothing is still going

  // An open Codex row started after the conversation's last message: its live
  // lookup and the day's conversations share one query, and it is listed once,
  // as running.
  {
    Store store(settings.db_path);
    seed(store, {.tool = "Codex CLI", .started = iso_ago(800, now), .terminal = "tmux"});
  }
  fetcher.clear_calls();
  doc = build(today);
  EXPECT_EQ(fetcher.call_count(), 1u);
  ASSERT_EQ(doc["sessions"].size(), 2u);
  EXPECT_EQ(doc["sessions"][1]["status"], "running");
  EXPECT_EQ(doc["totals"]["session_count"], 2);

  // When the Codex query fails, the process rows stay as they are.
  fetcher.failing.insert("codex");
  doc = build(today);
  ASSERT_EQ(doc["sessions"].size(), 2u);  // the open row has no live figures to show: running
  EXPECT_EQ(doc["sessions"][0]["tokens_total"], 99);
  EXPECT_EQ(doc["sessions"][0]["tool"], "Codex CLI");
  EXPECT_EQ(doc["sessions"][1]["status"], "running");
  EXPECT_EQ(doc["totals"]["active_tools"], 1);
}

// What a user counted on the page: one row per session or conversation, and
// every count taken from the rows listed.
TEST_F(DayDocument, EachSessionIsListedOnceAndCountsComeFromTheRowsListed) {
  {
    Store store(settings.db_path);
    // Codex: a program writing a live conversation, and one just started.
    seed(store, {.tool = "Codex CLI", .started = iso_ago(900, now), .terminal = "tmux"});
    seed(store, {.tool = "Codex CLI", .started = iso_ago(10, now), .terminal = "tmux"});
    // Aider running with nothing to show yet, and one run with nothing at all.
    seed(store, {.tool = "Aider", .started = iso_ago(600, now)});
    seed(store, {.tool = "Aider", .started = iso_ago(500, now), .ended = iso_ago(400, now),
                 .enrichment = {{"enrichment_status", std::string("no_data")}}});
    // A finished Claude session with a cost.
    seed(store, {.started = iso_ago(1500, now), .ended = iso_ago(1400, now),
                 .enrichment = {{"enrichment_status", std::string("matched")}, {"tokens_total", std::int64_t{900}},
                                {"cost_usd", 1.15}}});
  }
  fetcher.ccusage["codex"] = {entry("2026/03/10/rollout-live", iso_ago(30, now), 400, 2.02, iso_ago(880, now))};
  Json doc = build(today);
  const Json& rows = doc["sessions"];
  ASSERT_EQ(rows.size(), 4u) << rows.dump();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const Json& r : rows) seen.emplace_back(r["tool"], r["status"]);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"Claude Code CLI", "matched"}, {"Codex CLI", "live"}, {"Aider", "running"},
                      {"Codex CLI", "running"}}));
  const Json& totals = doc["totals"];
  EXPECT_EQ(totals["session_count"], 4);
  EXPECT_EQ(totals["active_tools"], 2);  // Codex and Aider are still going
  EXPECT_DOUBLE_EQ(totals["total_cost"].get<double>(), 1.15);
  EXPECT_DOUBLE_EQ(totals["live_cost_total"].get<double>(), 2.02);
  EXPECT_DOUBLE_EQ(totals["day_total"].get<double>(), 3.17);
  EXPECT_EQ(doc["per_tool"]["Aider"]["ongoing"], 1);

  // The tray counts the same rows.
  Store store(settings.db_path);
  ReportContext ctx{settings, fetcher, detectors, now};
  EXPECT_EQ(day_rows(ctx, store, today).rows.size(), 4u);

  // A past day has nothing still going.
  EXPECT_EQ(build(*util::add_days(today, -1))["totals"]["active_tools"], 0);
}

TEST_F(DayDocument, TodaySummaryRowsKeepProcessRowsAndGroupThem) {
  {
    Store store(settings.db_path);
    records::ColumnValues conv = {{"enrichment_status", std::string("matched")}, {"tokens_total", std::int64_t{700}},
                         {"enrichment_external_id", std::string("cx")}};
    seed(store, {.tool = "Codex CLI", .started = iso_ago(1000, now), .ended = iso_ago(900, now), .enrichment = conv});
    seed(store, {.tool = "Codex CLI", .started = iso_ago(800, now), .ended = iso_ago(700, now), .enrichment = conv});
    seed(store, {.started = iso_ago(600, now), .enrichment = {{"enrichment_status", std::string("too_short")}}});
  }
  fetcher.ccusage["codex"] = {entry("2026/03/10/rollout-cli", iso_ago(950, now), 300, 0.3, iso_ago(990, now))};
  Store store(settings.db_path);
  ReportContext ctx{settings, fetcher, detectors, now};
  auto rows = grouped_process_rows(ctx, store, today);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].tool, "Codex CLI");
  EXPECT_EQ(rows[0].sessions, 2);
  EXPECT_EQ(rows[0].tokens[records::TokenFigure::Total], 700);
  EXPECT_TRUE(fetcher.calls().empty());  // no open row, and no conversation rows for the summary
}

// --- conversation rows and their liveness ------------------------------------

class ConversationRows : public DayFixture {
 protected:
  // The base fixture is built first, so the members named here are ready. One context serves the
  // whole test, unlike build(), which makes a new one each time.
  ReportContext ctx{settings, fetcher, detectors, now};
  // The null ended_at is what makes the row open. The terminal and command are there to be lent to
  // conversation rows.
  SessionRow open_row(const std::string& tool, double started_ago) {
    return session_row({{"id", 1}, {"tool", tool}, {"started_at", iso_ago(started_ago, now)}, {"ended_at", nullptr},
                        {"terminal", "bash"}, {"command", "codex"}, {"tier", nullptr}, {"repo", "/"}});
  }
  // Keeps the rows and drops the second result, the set of tools whose process rows they replace.
  std::vector<ReportRow> rows(const std::string& day, const std::vector<SessionRow>& sessions,
                              const std::vector<SessionRow>* open) {
    return conversation_rows(ctx, sessions, day, open).first;
  }
};

TEST_F(ConversationRows, DesktopChatIsLiveWhileRecentlyActive) {
  // No rollout on disk: the originator comes from the surface the test names.
  std::vector<SessionRow> open = {open_row("Codex Desktop", 7200)};
  // Only the last activity varies. The open Desktop row began 7200 seconds ago, before both values
  // tried, so recency alone decides the outcome.
  auto chat = [&](double last_ago) {
    Json c = {{"enrichment_external_id", "d1"}, {"tokens_total", 10}, {"originator", "Codex Desktop"},
              {"first_activity", iso_ago(5000, now)}, {"last_activity", iso_ago(last_ago, now)}};
    return conversation_row(ctx, day_conversation(c), "Codex Desktop", nullptr,
                            conversation_is_live(ctx, "Codex Desktop", c["last_activity"].get<std::string>(),
                                                 {"Codex Desktop"}, open),
                             detectors["Codex Desktop"].get());
  };
  ReportRow fresh = chat(600);
  EXPECT_TRUE(fresh.is_live);
  EXPECT_FALSE(fresh.ended_at);
  EXPECT_EQ(fresh.terminal, "desktop");
  // At 2400 seconds the chat is closed although its program still runs, and its last activity
  // becomes the end time. The limit therefore lies between 600 and 2400 seconds.
  ReportRow quiet = chat(2400);
  EXPECT_FALSE(quiet.is_live);
  EXPECT_EQ(quiet.status, "matched");
  EXPECT_EQ(quiet.display_status, "closed");
  EXPECT_EQ(quiet.ended_at, iso_ago(2400, now));
}

TEST_F(ConversationRows, TerminalChatIsLiveOnlyWhileAnEarlierProgramRuns) {
  std::vector<SessionRow> open = {open_row("Codex CLI", 600)};
  const std::set<std::string> ongoing = {"Codex CLI"};
  // The program started 600 seconds ago and the chat was active 60 seconds ago, so that program
  // can be the one writing it.
  EXPECT_TRUE(conversation_is_live(ctx, "Codex CLI", iso_ago(60, now), ongoing, open));
  EXPECT_FALSE(conversation_is_live(ctx, "Codex CLI", iso_ago(900, now), ongoing, open));  // before every start
  EXPECT_FALSE(conversation_is_live(ctx, "Codex CLI", "garbage", ongoing, open));
  // Same times as the first case, but with no tool listed as ongoing the open row is not enough.
  EXPECT_FALSE(conversation_is_live(ctx, "Codex CLI", iso_ago(60, now), {}, open));
}

TEST_F(ConversationRows, DaysOtherThanTodayAreNeverLiveAndBadDaysReplaceNothing) {
  fetcher.ccusage["codex"] = {entry("2020/01/01/rollout-x", "2020-01-01T12:00:00Z", 5, 0.01)};
  std::vector<SessionRow> open = {open_row("Codex CLI", 600)};
  // The second result tells the caller which tools' process rows to leave out in favour of the
  // returned list.
  auto [list, replaced] = conversation_rows(ctx, {}, "2020-01-01", &open);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].is_live);
  // Both Codex tools are replaced although the single conversation yields one row, so a successful
  // query speaks for both.
  EXPECT_EQ(replaced, (std::set<std::string>{"Codex CLI", "Codex Desktop"}));
  // No row of the tool that day, but an open one: it lends the template.
  EXPECT_EQ(list[0].command, "codex");

  // Month 13 is no date. The empty set matters as much as the empty list: naming a tool here would
  // drop its process rows with nothing to stand in for them.
  auto [none, nothing] = conversation_rows(ctx, {}, "2020-13-45", &open);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(nothing.empty());
}

// With no session rows and no open list there is nothing to borrow from, so terminal, command and
// repo stay unset, while the tier still comes from the detector.
TEST_F(ConversationRows, WithoutAnyTemplateOnlyTheConversationSpeaks) {
  fetcher.ccusage["codex"] = {entry("2020/01/01/rollout-y", "2020-01-01T12:00:00Z", 5, 0.01)};
  auto list = rows("2020-01-01", {}, nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].terminal);
  EXPECT_FALSE(list[0].command);
  EXPECT_FALSE(list[0].repo);
  EXPECT_EQ(list[0].tier, "plus");
  // The entry was made without a first activity, so there is no start, and without a start no
  // duration.
  EXPECT_FALSE(list[0].started_at);
  EXPECT_FALSE(list[0].duration_seconds);
}

}  // namespace
}  // namespace tavrolin::reporting
