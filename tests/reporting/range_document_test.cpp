// The range document against the day documents of a seeded month, in zones
// east and west of UTC, and the range bounds a request may ask for.
#include <gtest/gtest.h>

#include <variant>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "support/zone_scope.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/reporting/store_rows.h"
#include "tavrolin/reporting/day_document.h"
#include "tavrolin/reporting/range_document.h"
#include "tavrolin/reporting/sessions_csv.h"

namespace tavrolin::reporting {

using records::Store;

void PrintTo(const DayRange& r, std::ostream* os) { *os << "[" << r.since_text() << ", " << r.until_text() << ")"; }

// The range of two "YYYY-MM-DD" texts.
DayRange days(const std::string& since, const std::string& until) { return *util::parse_day_window(since, until); }

namespace {

using namespace test;

// 35 is a multiple of 7, so the oldest seeded day also gets the costly run, which makes it the
// peak day.
constexpr int MONTH = 35;  // days seeded before today

class RangeFixture : public ::testing::Test {
 protected:
  TempDir home;
  records::Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};
  detection::detectors::DetectorsByTool detectors{{"Claude Code", fake("Claude Code", "claude")},
                                       {"Codex CLI", fake("Codex CLI", "codex", "cli", "plus")},
                                       {"Aider", fake("Aider", std::nullopt)}};
  util::Micros now = util::now_micros();
  std::string today = platform::local_date(now);

  // The instant of a local wall-clock time on `date`.
  static std::string local_at(const std::string& date, int hour, int minute) {
    // Adds time to the local midnight in microseconds: 23:50 is 85,800 seconds, or 85,800,000,000
    // microseconds, which needs the 64-bit literals. The date must be valid, since the result of
    // the lookup is dereferenced unchecked.
    return util::format_utc_iso(*platform::local_day_start(date) + (hour * 3600LL + minute * 60LL) * 1'000'000LL);
  }

  static records::ColumnValues figures(std::int64_t tokens, std::optional<double> cost, const std::string& models,
                              std::optional<std::string> conv = std::nullopt,
                              const std::string& status = "matched") {
    records::ColumnValues v = {{"enrichment_status", status}, {"tokens_total", tokens}, {"tokens_input", tokens / 3},
                      {"tokens_output", tokens / 4}, {"models", models}};
    v.emplace_back("cost_usd", cost ? records::Value(*cost) : records::null_value());
    if (conv) v.emplace_back("enrichment_external_id", *conv);
    return v;
  }

  // Every past day of the month: a run across midnight, two runs of one
  // conversation (grouped into one row), a run with several models, one
  // without a folder, noise, an empty helper run, and a Codex run (replaced
  // by the Codex conversations, of which there are none). Today: a closed
  // run and an open one with live figures.
  void seed_month() {
    Store store(settings.db_path);
    for (int k = MONTH; k >= 1; --k) {
      const std::string d = *util::add_days(today, -k);
      const std::string next = *util::add_days(today, -k + 1);
      const double c = 0.01 * k;
      seed(store, {.started = local_at(d, 23, 50), .ended = local_at(next, 0, 20), .repo = "/src/night",
                   .enrichment = figures(1000 + k, 0.5 + c, "claude-sonnet-4")});
      const std::string conv = "conv-" + d;
      seed(store, {.started = local_at(d, 9, 0), .ended = local_at(d, 9, 30), .repo = "/src/a,\"b\"",
                   .enrichment = figures(400, 0.2, "claude-sonnet-4", conv)});
      seed(store, {.started = local_at(d, 9, 40), .ended = local_at(d, 10, 0), .repo = "/src/a,\"b\"",
                   .enrichment = figures(700, 0.35, "claude-sonnet-4", conv)});
      // Every other day the usage tool priced its two models apart.
      std::optional<records::ModelSplit> split;
      if (k % 2 == 0) split = records::ModelSplit{{"claude-opus-4", 0, 0, 0, 0, 200 + k, 0.75 * c}, {"claude-haiku-4", 0, 0, 0, 0, 100, 0.25 * c}};
      seed(store, {.started = local_at(d, 0, 5), .ended = local_at(d, 0, 50), .terminal = "Claude Desktop",
                   .repo = "", .enrichment = figures(300 + k, c, "claude-opus-4,claude-haiku-4"), .model_split = split});
      seed(store, {.started = local_at(d, 12, 0), .ended = local_at(d, 12, 1),
                   .enrichment = figures(0, std::nullopt, "", std::nullopt, "too_short")});
      seed(store, {.tool = "Aider", .started = local_at(d, 13, 0), .ended = local_at(d, 13, 5),
                   .enrichment = {{"enrichment_status", std::string("no_data")}}});
      if (k % 3 == 0) {
        seed(store, {.tool = "Codex CLI", .started = local_at(d, 15, 0), .ended = local_at(d, 15, 30),
                     .enrichment = figures(90, 0.09, "gpt-5")});
      }
      if (k % 7 == 0) {  // a costly day with a free model
        seed(store, {.started = local_at(d, 18, 0), .ended = local_at(d, 19, 0), .repo = "=cmd|' /C calc'!A0",
                     .enrichment = figures(5000, 4.0 + c, "claude-opus-4")});
      }
    }
    seed(store, {.started = iso_ago(900, now), .ended = iso_ago(800, now),
                 .enrichment = figures(250, 0.125, "claude-sonnet-4")});
    seed(store, {.started = iso_ago(600, now), .repo = "/src/live"});
    fetcher.ccusage["claude"] = {entry("live-conv", iso_ago(20, now), 800, 0.25, iso_ago(500, now))};
  }

  // Dumps and parses again, so the comparison is made on the JSON a reader would get. The store is
  // opened per call and sees what was written before it.
  Json day_document(const std::string& date) {
    Store store(settings.db_path);
    ReportContext ctx{settings, fetcher, detectors, now};
    return Json::parse(util::dump_ascii(detail::build_payload(ctx, store, date)));
  }

  // A new store and context per call mean that only a cache passed in can carry days from one
  // build to the next. Without one, nothing is kept by the caller.
  Json range_document(const DayRange& range, PastDayCache* cache = nullptr) {
    Store store(settings.db_path);
    ReportContext ctx{settings, fetcher, detectors, now};
    return Json::parse(util::dump_ascii(range_payload(range, range_days(ctx, store, range, cache))));
  }

  // Each day of the range has its day document's totals and per_tool, and the
  // range's roll-ups add up to the days'.
  void expect_month_matches_days() {
    if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
    seed_month();
    const DayRange range = days(*util::add_days(today, -MONTH), *util::add_days(today, 1));
    const Json doc = range_document(range);
    ASSERT_EQ(doc["days"].size(), static_cast<std::size_t>(MONTH + 1));
    EXPECT_EQ(doc["since"], range.since_text());
    EXPECT_EQ(doc["until"], range.until_text());

    std::int64_t sessions = 0, tokens = 0;
    double cost = 0, live = 0;
    std::map<std::string, std::int64_t> tool_counts;
    for (const Json& day : doc["days"]) {
      const std::string date = day["date"];
      const Json expected = day_document(date);
      EXPECT_EQ(day["totals"].dump(), expected["totals"].dump()) << date;
      EXPECT_EQ(day["per_tool"].dump(), expected["per_tool"].dump()) << date;
      EXPECT_GT(day["totals"]["session_count"].get<int>(), 0) << date;
      sessions += expected["totals"]["session_count"].get<std::int64_t>();
      tokens += expected["totals"]["total_tokens"].get<std::int64_t>();
      cost += expected["totals"]["total_cost"].get<double>();
      live += expected["totals"]["live_cost_total"].get<double>();
      for (const auto& [tool, t] : expected["per_tool"].items()) tool_counts[tool] += t["count"].get<std::int64_t>();
    }
    const Json& today_entry = doc["days"].back();
    EXPECT_EQ(today_entry["date"], today);
    EXPECT_DOUBLE_EQ(today_entry["totals"]["live_cost_total"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(today_entry["totals"]["total_cost"].get<double>(), 0.125);

    EXPECT_EQ(doc["totals"]["session_count"], sessions);
    EXPECT_EQ(doc["totals"]["total_tokens"], tokens);
    EXPECT_NEAR(doc["totals"]["total_cost"].get<double>(), cost, 1e-9);
    EXPECT_NEAR(doc["totals"]["live_cost_total"].get<double>(), live, 1e-9);
    for (const auto& [tool, count] : tool_counts) EXPECT_EQ(doc["per_tool"][tool]["count"], count) << tool;
    EXPECT_FALSE(doc["per_tool"].contains("Codex CLI"));  // replaced, as in the day documents

    std::int64_t project_rows = 0, model_rows = 0;
    std::map<std::string, Json> projects, models;
    for (const Json& p : doc["per_project"]) project_rows += p["count"].get<std::int64_t>(), projects[p["name"]] = p;
    for (const Json& m : doc["per_model"]) model_rows += m["count"].get<std::int64_t>(), models[m["name"]] = m;
    EXPECT_EQ(project_rows, sessions);
    // A split session counts under each of its two models.
    constexpr int split_days = MONTH / 2;
    EXPECT_EQ(model_rows, sessions + split_days);
    ASSERT_TRUE(projects.count("(no folder)"));
    EXPECT_EQ(projects["(no folder)"]["count"], MONTH);
    EXPECT_EQ(projects["/src/a,\"b\""]["count"], MONTH);  // one grouped row a day
    EXPECT_EQ(projects["/src/a,\"b\""]["tokens"], 700 * MONTH);
    // A run with several models counts under each model with its own part
    // where the figures are split; otherwise it is named by its models, not
    // lumped as "several models".
    EXPECT_FALSE(models.count("several models"));
    ASSERT_TRUE(models.count("claude-opus-4,claude-haiku-4"));
    EXPECT_EQ(models["claude-opus-4,claude-haiku-4"]["count"], MONTH - split_days);
    ASSERT_TRUE(models.count("claude-haiku-4"));
    double haiku = 0;
    for (int k = 2; k <= MONTH; k += 2) haiku += 0.25 * 0.01 * k;
    EXPECT_EQ(models["claude-haiku-4"]["count"], split_days);
    EXPECT_EQ(models["claude-haiku-4"]["tokens"], 100 * split_days);
    EXPECT_NEAR(models["claude-haiku-4"]["cost"].get<double>(), haiku, 1e-4);
    EXPECT_DOUBLE_EQ(projects["/src/live"]["live"].get<double>(), 0.25);
    // Largest cost first.
    for (std::size_t i = 1; i < doc["per_project"].size(); ++i)
      EXPECT_GE(doc["per_project"][i - 1]["cost"].get<double>(), doc["per_project"][i]["cost"].get<double>());

    // The costliest day: 35 days back has the most added to the base.
    const std::string peak = *util::add_days(today, -35);
    EXPECT_EQ(doc["peak_day"]["date"], peak);
    const Json peak_doc = day_document(peak);
    EXPECT_DOUBLE_EQ(doc["peak_day"]["cost"].get<double>(),
                     peak_doc["totals"]["total_cost"].get<double>() + peak_doc["totals"]["live_cost_total"].get<double>());
  }
};

class RangeDocument : public RangeFixture {};

TEST_F(RangeDocument, MonthEqualsTheDayDocumentsHere) { expect_month_matches_days(); }

TEST_F(RangeDocument, MonthEqualsTheDayDocumentsFiveHoursWestOfUtc) {
  // POSIX zone strings count hours west of UTC as positive, so this is five hours behind UTC and
  // "UTC-8" below is eight ahead.
  TAVROLIN_IN_ZONE("UTC+5");
  expect_month_matches_days();
}

TEST_F(RangeDocument, MonthEqualsTheDayDocumentsEightHoursEastOfUtc) {
  TAVROLIN_IN_ZONE("UTC-8");
  expect_month_matches_days();
}

TEST_F(RangeDocument, AnEmptyRangeHasNoDaysAndNoPeak) {
  const Json doc = range_document(days(today, today));
  EXPECT_TRUE(doc["days"].empty());
  EXPECT_TRUE(doc["peak_day"].is_null());
  EXPECT_EQ(doc["totals"]["session_count"], 0);
  EXPECT_TRUE(doc["per_project"].empty());
}

TEST_F(RangeDocument, PastDaysComeFromTheCacheUntilTheirRowsChange) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  const std::string yesterday = *util::add_days(today, -1), before = *util::add_days(today, -2);
  std::int64_t changed = 0;
  {
    Store store(settings.db_path);
    changed = seed(store, {.started = local_at(yesterday, 10, 0), .ended = local_at(yesterday, 10, 30),
                           .enrichment = figures(100, 1.0, "m")});
    // Still running since the day before: its figures move, so it is never kept.
    seed(store, {.started = local_at(before, 10, 0), .enrichment = figures(50, 0.5, "m")});
  }
  PastDayCache cache;
  const DayRange range = days(before, *util::add_days(today, 1));
  const Json first = range_document(range, &cache);
  const std::size_t fetches = fetcher.call_count();
  const Json second = range_document(range, &cache);
  EXPECT_EQ(second.dump(), first.dump());
  // Yesterday is kept; the day with an open row and today are built again
  // (each asks for the Codex conversations of its day once).
  const auto calls = fetcher.calls();
  std::set<std::string> asked_again;
  for (std::size_t i = fetches; i < calls.size(); ++i)
    if (calls[i].slug == "codex") asked_again.insert(calls[i].since);
  EXPECT_EQ(asked_again, (std::set<std::string>{before, today}));

  {
    Store store(settings.db_path);
    store.update_enrichment(changed, {{"cost_usd", 2.5}});
  }
  const Json third = range_document(range, &cache);
  EXPECT_DOUBLE_EQ(third["days"][1]["totals"]["total_cost"].get<double>(), 2.5);
  EXPECT_EQ(third["days"][1]["totals"].dump(), day_document(yesterday)["totals"].dump());
}

TEST_F(RangeDocument, AStretchOfUnchangedPastDaysIsTakenWhole) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  seed_month();
  PastDayCache cache;
  const DayRange range = days(*util::add_days(today, -MONTH), *util::add_days(today, 1));
  const Json first = range_document(range, &cache);
  fetcher.clear_calls();
  const Json second = range_document(range, &cache);
  EXPECT_EQ(second.dump(), first.dump());
  std::set<std::string> asked;
  for (const auto& c : fetcher.calls())
    if (c.slug == "codex") asked.insert(c.since);
  EXPECT_EQ(asked, (std::set<std::string>{today}));  // only today is built again

  // A changed row of a past day, a new row of one, and a row closed: each is seen.
  const std::string day = *util::add_days(today, -3);
  std::int64_t added = 0;
  {
    Store store(settings.db_path);
    const auto rows = store.get_sessions_for_date(day);
    ASSERT_FALSE(rows.empty());
    store.update_enrichment(records::value_to_json(rows.front().get("id")).get<std::int64_t>(), {{"cost_usd", 9.0}});
  }
  Json third = range_document(range, &cache);
  EXPECT_EQ(third["days"][MONTH - 3]["totals"].dump(), day_document(day)["totals"].dump());
  EXPECT_NE(third["days"][MONTH - 3]["totals"].dump(), first["days"][MONTH - 3]["totals"].dump());
  {
    Store store(settings.db_path);
    added = seed(store, {.started = local_at(day, 20, 0), .ended = local_at(day, 20, 30),
                         .enrichment = figures(10, 0.5, "m")});
  }
  third = range_document(range, &cache);
  EXPECT_EQ(third["days"][MONTH - 3]["totals"].dump(), day_document(day)["totals"].dump());
  {
    Store store(settings.db_path);
    store.update_enrichment(added, {{"tokens_total", std::int64_t{0}}});
  }
  third = range_document(range, &cache);
  EXPECT_EQ(third["days"][MONTH - 3]["totals"].dump(), day_document(day)["totals"].dump());
}

TEST_F(RangeDocument, TheKeptAnswerIsTheDocumentBuiltAfresh) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  seed_month();
  // Conversations of the ledger beside the session rows, one in a folder
  // whose name the document writes \u-escaped.
  const auto conversation = [](const std::string& id, const std::string& day, double cost) {
    records::LedgerRecord r;
    r.tool = "Claude Code";
    r.conversation_id = id;
    r.day = day;
    r.tokens[records::TokenFigure::Input] = r.tokens.total() = 1234;
    r.cost_usd = cost;
    r.models = "claude-sonnet-4";
    r.repo = "/home/me/caf\u00e9";
    r.first_activity = day + "T09:00:00+00:00";
    r.last_activity = day + "T09:30:00+00:00";
    r.source = "ccusage";
    return r;
  };
  {
    // A running row's seconds move with the clock: two documents made apart differ.
    Store store(settings.db_path);
    for (const records::SessionRow& r : store_open_sessions(store)) store.close_session(*r.id, iso_ago(60, now));
  }
  records::ConversationLedger ledger(settings.db_path);
  ledger.replace_conversation("Claude Code", "c1", {conversation("c1", *util::add_days(today, -2), 1.5)});
  ledger.replace_conversation("Claude Code", "c2", {conversation("c2", *util::add_days(today, -9), 0.25)});

  PastDayCache cache;
  const DayRange range = days(*util::add_days(today, -MONTH), *util::add_days(today, 1));
  const auto afresh = [&] { return range_document_json(settings, fetcher, detectors, range); };
  const auto kept = [&] { return range_document_json(settings, fetcher, detectors, range, nullptr, &cache); };
  // The first request keeps the days, the second the answer, the third is served from it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kept(), afresh()) << "request " << i;
  EXPECT_NE(afresh().find("caf\\u00e9"), std::string::npos);

  // A conversation of a past day, a row of today, a changed past row: each is seen.
  ledger.replace_conversation("Claude Code", "c2", {conversation("c2", *util::add_days(today, -9), 0.5)});
  EXPECT_EQ(kept(), afresh());
  EXPECT_EQ(kept(), afresh());
  {
    Store store(settings.db_path);
    seed(store, {.started = iso_ago(600, now), .ended = iso_ago(500, now), .enrichment = figures(10, 0.75, "m")});
  }
  EXPECT_EQ(kept(), afresh());
  {
    Store store(settings.db_path);
    const auto rows = store.get_sessions_for_date(*util::add_days(today, -4));
    ASSERT_FALSE(rows.empty());
    store.update_enrichment(records::value_to_json(rows.front().get("id")).get<std::int64_t>(), {{"cost_usd", 7.0}});
  }
  const std::string changed = kept();
  EXPECT_EQ(changed, afresh());
  EXPECT_EQ(kept(), changed);
  {
    // The same rows, ids and stamps: a figure rewritten in place, its stamp kept.
    Store store(settings.db_path);
    const auto rows = store.get_sessions_for_date(*util::add_days(today, -6));
    ASSERT_FALSE(rows.empty());
    const auto stamp = rows.front().get_text("enriched_at");
    ASSERT_TRUE(stamp);
    store.update_enrichment(records::value_to_json(rows.front().get("id")).get<std::int64_t>(),
                            {{"cost_usd", 11.0}, {"enriched_at", *stamp}});
  }
  const std::string rewritten = kept();
  EXPECT_NE(rewritten, changed);
  EXPECT_EQ(rewritten, afresh());
}

struct BoundsCase {
  std::optional<std::string> since, until;
  // Holds either the accepted range or the exact message of the refusal, so one comparison covers
  // both outcomes.
  std::variant<DayRange, std::string> expected;
};

TEST(RangeBounds, DefaultsAndRefusals) {
  const std::string today = "2024-03-01";
  const std::vector<BoundsCase> cases = {
      {std::nullopt, std::nullopt, days("2024-02-01", "2024-03-02")},  // 30 days, today included
      {std::string(""), std::string(""), days("2024-02-01", "2024-03-02")},
      {std::string("2024-02-20"), std::nullopt, days("2024-02-20", "2024-03-02")},
      {std::nullopt, std::string("2024-01-10"), days("2023-12-11", "2024-01-10")},
      {std::string("2024-02-01"), std::string("2024-02-01"), days("2024-02-01", "2024-02-01")},
      {std::string("2023-03-01"), std::string("2024-03-01"), days("2023-03-01", "2024-03-01")},  // 366 days
      {std::string("2023-02-28"), std::string("2024-03-01"), std::string("the range is longer than 366 days")},
      {std::string("2024-02-02"), std::string("2024-02-01"), std::string("until is before since")},
      {std::string("2024-2-01"), std::nullopt, std::string("since is not a date (YYYY-MM-DD)")},
      {std::string("2024-02-30"), std::nullopt, std::string("since is not a date (YYYY-MM-DD)")},
      {std::nullopt, std::string("yesterday"), std::string("until is not a date (YYYY-MM-DD)")},
      {std::nullopt, std::string("2024-02-01T00:00"), std::string("until is not a date (YYYY-MM-DD)")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_day_range(c.since, c.until, today), c.expected)
        << c.since.value_or("(none)") << " .. " << c.until.value_or("(none)");
  }
  EXPECT_EQ(range_dates(days("2024-02-28", "2024-03-02")),
            (std::vector<std::string>{"2024-02-28", "2024-02-29", "2024-03-01"}));
}

}  // namespace
}  // namespace tavrolin::reporting
