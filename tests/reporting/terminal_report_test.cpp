// The terminal's report against the range document of the same days: every
// grouping adds up to the document's totals, the folders and models are the
// document's, and the table, JSON and CSV carry the same figures.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "tavrolin/reporting/no_tool_fetcher.h"
#include "tavrolin/reporting/range_document.h"
#include "tavrolin/reporting/sessions_csv.h"
#include "tavrolin/reporting/terminal_report.h"

namespace tavrolin::reporting {

using records::Store;
using records::StoreError;
using records::StoreOpen;
using records::TokenFigure;

namespace {

using namespace test;

// Reaches further back than the default range, so the default window has rows to leave out: the
// runs of two models 32 and 36 days back are missing from the six counted further down.
constexpr int SEEDED_DAYS = 40;  // days before today with rows

// The loops over groupings run through this list, so a new grouping is tested only once it is
// added here.
constexpr ReportGrouping ALL_GROUPINGS[] = {ReportGrouping::Daily,    ReportGrouping::Weekly, ReportGrouping::Monthly,
                                            ReportGrouping::Projects, ReportGrouping::Models, ReportGrouping::Tools};

// GoogleTest builds a new fixture for each test, so each has its own home and database. A test has
// to seed before it calls days_of, which opens the database read-only and so needs it to exist.
class TerminalReportTest : public ::testing::Test {
 protected:
  // Members are initialized in this order: `settings` needs `home`, and `today` is taken from
  // `now`.
  TempDir home;
  records::Settings settings = settings_in(home);
  detection::detectors::DetectorsByTool detectors{{"Claude Code", fake("Claude Code", "claude")},
                                       {"Aider", fake("Aider", std::nullopt)}};
  // Read once, then given to both report contexts, so the page and the terminal look at the same
  // moment even if the test runs past midnight.
  util::Micros now = util::now_micros();
  std::string today = platform::local_date(now);

  // Adds elapsed hours to the start of the local day. Where the clocks change, the wall time can
  // be off by the shift, but the hours used here stay well inside the day.
  static std::string local_at(const std::string& date, int hour, int minute) {
    return util::format_utc_iso(*platform::local_day_start(date) + (hour * 3600LL + minute * 60LL) * 1'000'000LL);
  }

  // The parts don't add up to the total: 400 tokens give 200, 100, 50 and 25, which is 375. A
  // report that summed the parts instead of taking the stored total would show.
  static records::ColumnValues figures(std::int64_t tokens, double cost, const std::string& models,
                              const std::string& conv = "") {
    records::ColumnValues v = {{"enrichment_status", std::string("matched")},
                      {"tokens_total", tokens},
                      {"tokens_input", tokens / 2},
                      {"tokens_output", tokens / 4},
                      {"tokens_cache_read", tokens / 8},
                      {"tokens_cache_creation", tokens / 16},
                      {"models", models},
                      {"cost_usd", cost}};
    // Runs given the same id are the ones expected to merge into one row; without an id a run
    // keeps its own.
    if (!conv.empty()) v.emplace_back("enrichment_external_id", conv);
    return v;
  }

  // Most past days: two runs of one conversation (one row), a run in another
  // folder with another model (some days two, split by model), every third
  // day an Aider run, some empty days.
  void seed_days() {
    Store store(settings.db_path);
    // Today itself gets no rows, so nothing seeded here lies in the future, whatever the hour.
    for (int k = SEEDED_DAYS; k >= 1; --k) {
      if (k % 5 == 0) continue;  // a day without sessions
      const std::string d = *util::add_days(today, -k);
      const std::string conv = "conv-" + d;
      seed(store, {.started = local_at(d, 9, 0), .ended = local_at(d, 9, 30), .repo = "/src/app",
                   .enrichment = figures(400, 0.2, "claude-sonnet-4", conv)});
      seed(store, {.started = local_at(d, 9, 40), .ended = local_at(d, 10, 0), .repo = "/src/app",
                   .enrichment = figures(1000, 0.5, "claude-sonnet-4", conv)});
      // Every fourth day that run also used a second model, priced apart.
      const std::int64_t t = 3000 + k;
      std::optional<records::ModelSplit> split;
      // The two parts add up to the run's own figures, which grouping by model relies on. With k =
      // 4 the run has 3004 tokens and costs 1.29: 2004 and 1000 tokens, 1.04 and 0.25. The input
      // is 1002 + 500 = 1502. Changing a formula here means changing the matching one in
      // figures().
      if (k % 4 == 0)
        split = records::ModelSplit{{"claude-opus-4", t / 2 - 500, t / 4 - 250, t / 8 - 125, t / 16 - 62, t - 1000, 1.0 + 0.01 * k},
                           {"claude-haiku-4", 500, 250, 125, 62, 1000, 0.25}};
      seed(store, {.started = local_at(d, 14, 0), .ended = local_at(d, 15, 0), .repo = "=lib",
                   .enrichment = figures(t, 1.25 + 0.01 * k, split ? "claude-opus-4,claude-haiku-4" : "claude-opus-4"),
                   .model_split = split});
      // These runs have neither folder nor model, yet the groupings by folder and by model must
      // still count them for their sums to match the totals.
      if (k % 3 == 0)
        seed(store, {.tool = "Aider", .started = local_at(d, 16, 0), .ended = local_at(d, 16, 5), .repo = "",
                     .enrichment = figures(200, 0.03, "")});
    }
  }

  std::vector<RangeDay> days_of(const DayRange& range) {
    // Read-only and without a usage tool, unlike page_document, which opens the store for writing
    // and has a fetcher. The tests hold the two results against each other.
    Store store(settings.db_path, StoreOpen::ReadOnly);
    NoToolFetcher fetcher;
    ReportContext ctx{settings, fetcher, detectors, now, nullptr, /*find_chains_in_logs=*/false};
    return range_days(ctx, store, range);
  }

  // The page's range document, built with a usage fetcher as the page has one.
  Json page_document(const DayRange& range) {
    FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};
    Store store(settings.db_path);
    ReportContext ctx{settings, fetcher, detectors, now};
    // Goes through text and back, so the comparison is with the values that the document really
    // carries.
    return Json::parse(util::dump_ascii(range_payload(range, range_days(ctx, store, range))));
  }

  // Counts today as one of the days, and the end is exclusive: last(1) runs from today up to
  // tomorrow.
  DayRange last(int days) { return *util::parse_day_window(*util::add_days(today, 1 - days), *util::add_days(today, 1)); }
};

TEST_F(TerminalReportTest, EveryGroupingAddsUpToTheRangeDocumentOfItsDays) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  seed_days();
  const std::vector<DayRange> windows = {
      last(DEFAULT_RANGE_DAYS),                                     // the default
      last(SEEDED_DAYS + 10),                                       // longer than the rows
      *util::parse_day_window(*util::add_days(today, -12), *util::add_days(today, -11)),   // one day
      *util::parse_day_window(*util::add_days(today, -10), *util::add_days(today, -9)),    // one day without sessions
      *util::parse_day_window(*util::add_days(today, 5), *util::add_days(today, 20)),      // days still to come
  };
  for (const DayRange& range : windows) {
    const Json page = page_document(range);
    // Read once for each window and handed to all the groupings, so only the grouping differs
    // between the reports.
    const std::vector<RangeDay> days = days_of(range);
    for (ReportGrouping grouping : ALL_GROUPINGS) {
      SCOPED_TRACE(range.since_text() + " " + std::string(grouping_name(grouping)));
      const TerminalReport report = terminal_report(grouping, range, days);
      EXPECT_EQ(report.totals.sessions, page["totals"]["session_count"].get<std::int64_t>());
      EXPECT_EQ(report.totals.tokens.total(), page["totals"]["total_tokens"].get<std::int64_t>());
      // The two doubles must be identical. Adding the costs in another order on one side could
      // change the last bits and fail here.
      EXPECT_EQ(report.totals.cost(), page["totals"]["day_total"].get<double>());

      // In a window without sessions these stay 0, so the checks below then demand totals of 0 and
      // no lines at all, since a line must have at least one session.
      std::int64_t sessions = 0, tokens = 0, input = 0;
      double cost = 0;
      for (const ReportLine& l : report.lines) {
        EXPECT_GT(l.sessions, 0) << l.label;
        sessions += l.sessions, tokens += l.tokens.total(), input += l.tokens[TokenFigure::Input], cost += l.cost();
      }
      // A session of several models counts under each; its parts make its figures.
      if (grouping == ReportGrouping::Models) {
        EXPECT_GE(sessions, report.totals.sessions);
      } else {
        EXPECT_EQ(sessions, report.totals.sessions);
      }
      EXPECT_EQ(tokens, report.totals.tokens.total());
      EXPECT_EQ(input, report.totals.tokens[TokenFigure::Input]);
      // The lines' costs are added up again here, in an order that depends on the grouping, so the
      // sum is only required to be close.
      EXPECT_NEAR(cost, report.totals.cost(), 1e-3);
    }
  }
}

TEST_F(TerminalReportTest, FoldersAndModelsAreTheRangeDocumentsAndDaysItsDays) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  seed_days();
  const DayRange range = last(DEFAULT_RANGE_DAYS);
  const Json page = page_document(range);
  const std::vector<RangeDay> days = days_of(range);

  // The runs of two models count under each, with its own part.
  std::map<std::string, Json> models;
  for (const Json& m : page["per_model"]) models[m["name"]] = m;
  ASSERT_TRUE(models.count("claude-haiku-4"));
  EXPECT_EQ(models["claude-haiku-4"]["count"], 6);  // days 4, 8, ... 28 back; day 20 has no sessions
  // The run stores its two models as one joined text. With a split present, that text must not
  // turn up as a model of its own.
  EXPECT_FALSE(models.count("claude-opus-4,claude-haiku-4"));

  const std::pair<ReportGrouping, const char*> buckets[] = {{ReportGrouping::Projects, "per_project"},
                                                            {ReportGrouping::Models, "per_model"}};
  for (const auto& [grouping, key] : buckets) {
    SCOPED_TRACE(key);
    const TerminalReport report = terminal_report(grouping, range, days);
    ASSERT_EQ(report.lines.size(), page[key].size());
    // Lines are compared by position, so the order of the folders and models has to match the
    // document's too, not only their figures.
    for (std::size_t i = 0; i < report.lines.size(); ++i) {
      EXPECT_EQ(report.lines[i].label, page[key][i]["name"].get<std::string>());
      EXPECT_EQ(report.lines[i].sessions, page[key][i]["count"].get<std::int64_t>());
      EXPECT_EQ(report.lines[i].tokens.total(), page[key][i]["tokens"].get<std::int64_t>());
      EXPECT_EQ(report.lines[i].cost(), page[key][i]["cost"].get<double>());
    }
  }

  const TerminalReport daily = terminal_report(ReportGrouping::Daily, range, days);
  std::size_t listed = 0;
  for (const Json& day : page["days"]) {
    // The page lists days without sessions and the report leaves them out, so they are passed over
    // and `listed` moves only along the report's lines.
    if (day["totals"]["session_count"].get<std::int64_t>() == 0) continue;
    // Stops the test before the next line would index past the end.
    ASSERT_LT(listed, daily.lines.size());
    const ReportLine& l = daily.lines[listed++];
    EXPECT_EQ(l.label, day["date"].get<std::string>());
    EXPECT_EQ(l.sessions, day["totals"]["session_count"].get<std::int64_t>());
    EXPECT_EQ(l.tokens[TokenFigure::CacheRead], day["totals"]["tokens_cache_read"].get<std::int64_t>());
    EXPECT_EQ(l.cost(), day["totals"]["day_total"].get<double>());
  }
  // Catches the opposite case, a line in the report for which the page has no day.
  EXPECT_EQ(listed, daily.lines.size());
  // The conversation's two runs are one row, as on the page.
  ASSERT_FALSE(daily.lines.empty());
  // The merged conversation and the run in the other folder make two rows, and on every third day
  // the Aider run makes a third.
  EXPECT_GE(daily.lines.front().sessions, 2);
  EXPECT_LE(daily.lines.front().sessions, 3);
}

TEST_F(TerminalReportTest, WeeksStartOnMondayAndMonthsAreCalendarMonths) {
  // A week is named by the date of its Monday. From Sunday 2027-01-03 that is six days back, into
  // the old year; from Friday 2024-03-01 it is four days back, over 29 February. Before 1970 a
  // count of days since the epoch is negative, and so is the remainder that % gives in C++, which
  // makes 1969-12-31 a case of its own.
  const struct {
    ReportGrouping grouping;
    const char* date;
    const char* period;
  } cases[] = {
      {ReportGrouping::Weekly, "2026-12-28", "2026-12-28"},  // a Monday
      {ReportGrouping::Weekly, "2027-01-03", "2026-12-28"},  // the Sunday after, in the next year
      {ReportGrouping::Weekly, "2024-03-01", "2024-02-26"},  // across a leap day
      {ReportGrouping::Weekly, "1969-12-31", "1969-12-29"},  // before the epoch
      {ReportGrouping::Monthly, "2026-02-28", "2026-02"},
      {ReportGrouping::Daily, "2026-02-28", "2026-02-28"},
  };
  for (const auto& c : cases) EXPECT_EQ(period_of(c.grouping, c.date), c.period) << c.date;
  // Each name has to lead back to its grouping. An unknown name gives none, and upper and lower
  // case are told apart.
  for (ReportGrouping g : ALL_GROUPINGS) EXPECT_EQ(grouping_named(grouping_name(g)), g);
  EXPECT_FALSE(grouping_named("yearly"));
  EXPECT_FALSE(grouping_named("Daily"));
}

TEST_F(TerminalReportTest, TheTableIsAlignedAndColouredOnlyWhenAsked) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  seed_days();
  const DayRange range = last(DEFAULT_RANGE_DAYS);
  const std::vector<RangeDay> days = days_of(range);
  for (ReportGrouping grouping : ALL_GROUPINGS) {
    SCOPED_TRACE(std::string(grouping_name(grouping)));
    const TerminalReport report = terminal_report(grouping, range, days);
    const std::string plain = report_table(report, false);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    std::vector<std::string> lines;
    // Each line, the last one too, must end in a newline. Without it `next` is npos, and next + 1
    // wraps around to 0, where the loop would start again.
    for (std::size_t at = 0, next; at < plain.size(); at = next + 1) {
      next = plain.find('\n', at);
      lines.push_back(plain.substr(at, next - at));
    }
    // The heading names the last day itself, today, and not the exclusive end of the window, which
    // is tomorrow.
    EXPECT_EQ(lines.front(), "Usage by " + std::string(grouping == ReportGrouping::Projects ? "project folder"
                                                        : grouping == ReportGrouping::Daily     ? "day"
                                                        : grouping == ReportGrouping::Weekly    ? "week"
                                                        : grouping == ReportGrouping::Monthly   ? "month"
                                                        : grouping == ReportGrouping::Models    ? "model"
                                                                                                : "tool") +
                                 ", " + range.since_text() + " to " + today);
    // The heading, the rule, a line per report line, the rule and the totals:
    // all as wide, the numbers right-aligned under their headings.
    ASSERT_EQ(lines.size(), 2 + 2 + report.lines.size() + 2);
    // Two lines come before the table, so the column headings are at index 2 and set the width.
    // size() counts bytes, which equals the width on screen as long as the seeded labels are
    // ASCII.
    const std::size_t width = lines[2].size();
    for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), width) << lines[i];
    EXPECT_EQ(lines[3], std::string(width, '-'));
    EXPECT_EQ(lines[lines.size() - 2], std::string(width, '-'));
    EXPECT_EQ(lines.back().rfind("Total", 0), 0u);
    EXPECT_EQ(lines[2].substr(width - 4), "Cost");
    // Runs over the report's own lines, leaving out the closing rule and the totals. Adding 2 to
    // i, not subtracting it from the size, keeps the unsigned arithmetic from wrapping.
    for (std::size_t i = 4; i + 2 < lines.size(); ++i) {
      // Labels start in the first column. That includes the runs seeded without folder or model,
      // which therefore need a visible label.
      EXPECT_NE(lines[i][0], ' ') << lines[i];
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[i].back()))) << lines[i];  // right-aligned costs
    }
    EXPECT_NE(lines.back().find(" $"), std::string::npos);

    const std::string coloured = report_table(report, true);
    EXPECT_NE(coloured.find("\x1b[1m"), std::string::npos);
    std::string stripped = coloured;
    // Both codes are four bytes long, which the erase counts on. Any other code would be left
    // behind and make the comparison with the plain table fail, so colour may add these two and
    // change nothing else.
    for (const char* code : {"\x1b[1m", "\x1b[0m"})
      for (std::size_t at; (at = stripped.find(code)) != std::string::npos;) stripped.erase(at, 4);
    EXPECT_EQ(stripped, plain);
  }
}

TEST_F(TerminalReportTest, JsonAndCsvCarryTheTablesFigures) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  seed_days();
  const DayRange range = last(DEFAULT_RANGE_DAYS);
  const std::vector<RangeDay> days = days_of(range);

  const TerminalReport weekly = terminal_report(ReportGrouping::Weekly, range, days);
  const Json doc = Json::parse(report_json(weekly));
  EXPECT_EQ(doc["first_day"], range.since_text());
  // The JSON gives the last day included, although the window ends at tomorrow.
  EXPECT_EQ(doc["last_day"], today);
  EXPECT_EQ(doc["grouping"], "weekly");
  ASSERT_EQ(doc["rows"].size(), weekly.lines.size());
  for (std::size_t i = 0; i < weekly.lines.size(); ++i) {
    // The key of the label follows the grouping: "week" here. The totals have no label, so that
    // key must be missing from them.
    EXPECT_EQ(doc["rows"][i]["week"], weekly.lines[i].label);
    EXPECT_EQ(doc["rows"][i]["sessions"], weekly.lines[i].sessions);
    EXPECT_EQ(doc["rows"][i]["tokens_cache_creation"], weekly.lines[i].tokens[TokenFigure::CacheCreation]);
    EXPECT_EQ(doc["rows"][i]["cost"].get<double>(), weekly.lines[i].cost());
  }
  EXPECT_EQ(doc["totals"]["sessions"], weekly.totals.sessions);
  EXPECT_EQ(doc["totals"]["tokens_total"], weekly.totals.tokens.total());
  EXPECT_EQ(doc["totals"]["cost"].get<double>(), weekly.totals.cost());
  EXPECT_FALSE(doc["totals"].contains("week"));

  // By day the CSV is the page's daily export itself.
  EXPECT_EQ(report_csv(terminal_report(ReportGrouping::Daily, range, days), days), daily_csv(days));

  const TerminalReport projects = terminal_report(ReportGrouping::Projects, range, days);
  const std::string csv = report_csv(projects, days);
  // rfind from position 0 can only match at the very start, so this tests what the text begins
  // with. Unlike the daily export, this one has no column for premium requests.
  EXPECT_EQ(csv.rfind("project,sessions,input_tokens,output_tokens,cache_read_tokens,cache_write_tokens,"
                      "total_tokens,cost_usd,final_cost_usd,live_cost_usd\r\n",
                      0),
            0u);
  // A folder that a spreadsheet would run as a formula stays text.
  EXPECT_NE(csv.find("\r\n'=lib,"), std::string::npos) << csv;
  std::size_t lines = 0;
  // Counting line feeds works because no seeded folder contains one. The sum leaves room for the
  // heading line only, so the CSV has no line of totals.
  for (char c : csv) lines += c == '\n';
  EXPECT_EQ(lines, projects.lines.size() + 1);
}

TEST_F(TerminalReportTest, WithoutAUsageToolRunningSessionsCountWithTheirStoredFigures) {
  if (platform::local_date(now - 1800 * 1'000'000LL) != today) GTEST_SKIP() << "too close to midnight";
  {
    Store store(settings.db_path);
    seed(store, {.started = iso_ago(900, now), .ended = iso_ago(800, now),
                 .enrichment = figures(250, 0.125, "claude-sonnet-4")});
    // Neither an end nor figures: the row counts as a session and as ongoing, but adds no tokens
    // and no cost.
    seed(store, {.started = iso_ago(600, now), .repo = "/src/live"});
  }
  const DayRange range = last(1);
  const TerminalReport report = terminal_report(ReportGrouping::Daily, range, days_of(range));
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_EQ(report.lines[0].sessions, 2);
  // The stored total counts, not the sum of the parts, which would be 125 + 62 + 31 + 15 = 233.
  EXPECT_EQ(report.lines[0].tokens.total(), 250);
  EXPECT_EQ(report.lines[0].cost(), 0.125);
  EXPECT_EQ(report.ongoing, 1);
  // With exactly one such session the sentence is in the singular.
  EXPECT_NE(report_table(report, false).find("1 session is still going"), std::string::npos);
}

TEST(ReadOnlyStore, ReadsWhatIsThereAndNeverCreatesOrWrites) {
  TempDir home;
  // The "data" folder doesn't exist yet either, so the check below also shows that a failed
  // read-only open leaves no parent folder behind.
  const std::string path = home.str("data/tavrolin.db");
  EXPECT_THROW(Store(path, StoreOpen::ReadOnly), StoreError);
  EXPECT_FALSE(util::is_directory(home.path() / "data"));  // nothing made in its place

  {
    Store store(path);
    seed(store, {.started = iso_ago(600), .ended = iso_ago(500)});
  }
  Store reader(path, StoreOpen::ReadOnly);
  // 550 seconds ago lies between the row's start and its end, so this is a day that the session
  // touches even if midnight falls within it.
  EXPECT_EQ(reader.get_sessions_for_date(platform::local_date(util::now_micros() - 550'000'000)).size(), 1u);
  records::Event e;
  e.tool = "Claude Code";
  e.source = "cli";
  e.timestamp = iso_ago(10);
  e.metadata = Json{{"pid", 1}};
  // The same object that has just answered a query refuses to write, and check_writable reports it
  // by the same exception without needing an event.
  EXPECT_THROW(reader.open_session(e), StoreError);
  EXPECT_THROW(reader.check_writable(), StoreError);
}

}  // namespace
}  // namespace tavrolin::reporting
