// The sessions of a range as CSV: the cell rule, and the file read back by
// Python's csv module as a spreadsheet's importer would read it.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/local_time.h"
#include "reporting/reporting_support.h"
#include "tavrolin/reporting/range_document.h"
#include "tavrolin/reporting/sessions_csv.h"

namespace tavrolin::reporting {
namespace {

using namespace test;
using util::OrderedJson;

TEST(CsvCell, FormulasAreQuotedOutAndNumbersStayNumbers) {
  // Two rules apply in turn. Text starting with =, +, -, @, a tab or a carriage return gets an
  // apostrophe in front; then a cell holding a comma, a quote or a line break is wrapped and its
  // quotes doubled. So =1,"2" first becomes '=1,"2" and then "'=1,""2""". A leading tab needs no
  // wrapping, a leading carriage return does. JSON numbers skip the first rule, so -3 stays a
  // number.
  const std::vector<std::pair<OrderedJson, std::string>> cases = {
      {"/home/me/app", "/home/me/app"},
      {"=SUM(A1:A9)", "'=SUM(A1:A9)"},
      {"+1", "'+1"},
      {"-x", "'-x"},
      {"@cmd", "'@cmd"},
      {"\tlead", "'\tlead"},
      {"\rlead", "\"'\rlead\""},
      {"a=b", "a=b"},  // only the first character counts
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=1,\"2\"", "\"'=1,\"\"2\"\"\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 as it is
      {"", ""},
      {nullptr, ""},
      {true, "true"},
      {false, "false"},
      {-3, "-3"},  // a number, not a formula
      {std::int64_t{1234567890123}, "1234567890123"},
      {0.25, "0.25"},
      {-0.5, "-0.5"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(csv_cell(value), expected) << value.dump();
}

TEST(SessionsCsv, HeadersAreTheColumnsASpreadsheetUserReads) {
  // No days still give the heading line, ended by CRLF. The text is compared whole, so renaming or
  // moving a column fails here.
  EXPECT_EQ(sessions_csv({}),
            "date,start,end,tool,project,models,input_tokens,output_tokens,cache_read_tokens,cache_write_tokens,"
            "total_tokens,cost_usd,figures,premium_requests\r\n");
  EXPECT_EQ(daily_csv({}),
            "date,tools,sessions,input_tokens,output_tokens,cache_read_tokens,cache_write_tokens,total_tokens,"
            "cost_usd,final_cost_usd,live_cost_usd,premium_requests\r\n");
}

TEST(SessionsCsv, MoneyHasAtMostFourDecimalsAndFilesAreNamedByTheirRange) {
  // Rounding goes to four decimals and then drops trailing zeros: 12.34567 becomes 12.3457 and 0.5
  // stays 0.5. A tiny negative amount rounds to a plain 0 without a minus sign.
  const std::vector<std::pair<double, std::string>> money = {
      {1.3441499999999995, "1.3441"}, {0.5, "0.5"}, {0, "0"}, {-0.00001, "0"}, {12.34567, "12.3457"}, {3, "3"}};
  for (const auto& [usd, text] : money) EXPECT_EQ(csv_money(usd), text) << usd;
  // The end of a window is exclusive. From 5 to 6 March is a single day, so the name carries one
  // date, while 1 March to 1 April is named up to 31 March.
  EXPECT_EQ(csv_file_name("sessions", *util::parse_day_window("2024-03-05", "2024-03-06")), "tavrolin-sessions-2024-03-05.csv");
  EXPECT_EQ(csv_file_name("daily", *util::parse_day_window("2024-03-01", "2024-04-01")), "tavrolin-daily-2024-03-01-to-2024-03-31.csv");
}

// Live, running and final rows; local times in one format; per-day sums.
TEST(SessionsCsv, RowsSayWhetherTheirFiguresAreFinalAndDaysSumTheirRows) {
  platform::init_local_time();
  const std::int64_t at = 1709649000;  // 2024-03-05 14:30:00 UTC
  // The expected start is worked out in the machine's own zone, so the test doesn't depend on
  // where it runs.
  const platform::CivilTime local = platform::to_local(at);
  char want[32];
  std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", local.year, local.month, local.day, local.hour,
                local.minute, local.second);
  // Builds a finished session whose parts add up to its total, 10 + 5 + 100 + 1 = 116; the keys in
  // `over` then replace the defaults.
  auto row = [](OrderedJson over) {
    OrderedJson r = {{"tool", "Codex CLI"}, {"repo", "/src/app"}, {"model", "gpt-5"},
                     {"started_at", "2024-03-05T14:30:00+00:00"}, {"ended_at", nullptr},
                     {"tokens_input", 10}, {"tokens_output", 5}, {"tokens_cache_read", 100},
                     {"tokens_cache_creation", 1}, {"tokens_total", 116}, {"cost_usd", 1.3441499999999995},
                     {"is_live", false}, {"status", "matched"}};
    for (auto& [k, v] : over.items()) r[k] = v;
    return r;
  };
  // The two objects beside the rows stay empty, so the sums expected from daily_csv below can only
  // come from the rows themselves.
  RangeDay day{"2024-03-05", OrderedJson::object(), OrderedJson::object(), OrderedJson::array()};
  day.sessions.push_back(row({{"ended_at", "2024-03-05T15:00:00Z"}}));
  day.sessions.push_back(row({{"is_live", true}, {"status", "live"}, {"cost_usd", 2.02}}));
  day.sessions.push_back(row({{"tool", "Aider"}, {"status", "running"}, {"tokens_input", nullptr},
                              {"tokens_output", nullptr}, {"tokens_cache_read", nullptr},
                              {"tokens_cache_creation", nullptr}, {"tokens_total", nullptr}, {"cost_usd", nullptr}}));
  const RangeDay empty{"2024-03-06", OrderedJson::object(), OrderedJson::object(), OrderedJson::array()};
  const std::string text = sessions_csv({day, empty});
  const std::string start = want;
  // The first find gives the end of the heading line, so the row must start right after it. The
  // date column is the day's own date, not one cut from the start: in a zone ten hours ahead of
  // UTC the start reads 2024-03-06 00:30 and the date is still 2024-03-05.
  EXPECT_EQ(text.find("2024-03-05," + start + ","), text.find("\r\n") + 2) << text;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    // Only text that ends in CRLF becomes a line; anything after the last one would be left out.
    for (std::size_t i = 0, j; (j = text.find("\r\n", i)) != std::string::npos; i = j + 2) out.push_back(text.substr(i, j - i));
    return out;
  }();
  // The heading and three rows: the day without sessions adds no line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[1].find(",Codex CLI,/src/app,gpt-5,10,5,100,1,116,1.3441,final"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(",116,2.02,live"), std::string::npos) << lines[2];
  // The six empty cells are the four token parts, the total and the cost. Null figures stay empty
  // instead of turning into 0.
  EXPECT_NE(lines[3].find("Aider,/src/app,gpt-5,,,,,,,running"), std::string::npos) << lines[3];
  EXPECT_NE(lines[1].find(start + ","), std::string::npos);  // the end, in the same format
  // This covers the heading and each row, so the seeded tools, folders and models must not hold a
  // capital T either.
  for (const std::string& l : lines) EXPECT_EQ(l.find('T'), std::string::npos) << "no ISO text: " << l;

  // The two rows with figures give the sums, such as 2 × 116 = 232 tokens. The running one counts
  // as a session and adds nothing else. 1.34415 and 2.02 are added before rounding, giving 3.3641,
  // and also appear apart as final and live cost. Codex CLI has two rows but is named once, and
  // the list of tools is quoted for its comma. The empty day has no line here either.
  EXPECT_EQ(daily_csv({day, empty}),
            "date,tools,sessions,input_tokens,output_tokens,cache_read_tokens,cache_write_tokens,total_tokens,"
            "cost_usd,final_cost_usd,live_cost_usd,premium_requests\r\n"
            "2024-03-05,\"Codex CLI, Aider\",3,20,10,200,2,232,3.3641,1.3441,2.02,\r\n");
}

// Python's csv module as an independent reader; the file as a browser saves it.
TEST(SessionsCsv, RoundTripsThroughPythonsCsvModule) {
  if (platform::is_windows()) GTEST_SKIP() << "the Python reader runs on Linux";
  TempDir home;
  Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};
  detectors::DetectorsByTool detectors{{"Claude Code", fake("Claude Code", "claude")}};
  const std::string today = platform::local_today();
  // Two days back, so the rows all lie in the past. The window read below ends before today and
  // also takes in yesterday, which has no rows.
  const std::string day = *util::add_days(today, -2);
  const util::Micros start = *platform::local_day_start(day);
  const std::vector<std::string> repos = {
      "=HYPERLINK(\"http://x\",\"y\")", "/src/with,comma", "/src/with \"quotes\"", "/src/two\nlines",
      "/src/crlf\r\nend", "-minus", "/src/caf\xc3\xa9", "plain"};
  {
    Store store(settings.db_path);
    for (std::size_t i = 0; i < repos.size(); ++i) {
      // The starts are an hour apart, beginning one hour after local midnight, so the eight rows
      // fall on one day and come back in the order of `repos`. The checks at the end rely on that
      // to pair row i + 1 with folder i.
      const util::Micros at = start + static_cast<util::Micros>(i + 1) * 3'600'000'000LL;
      seed(store, {.started = util::format_utc_iso(at), .ended = util::format_utc_iso(at + 60'000'000),
                   .repo = repos[i],
                   .enrichment = {{"enrichment_status", std::string("matched")},
                                  {"tokens_total", std::int64_t{100 + static_cast<std::int64_t>(i)}},
                                  {"cost_usd", 0.125 * static_cast<double>(i + 1)},
                                  {"models", std::string("m1,m2")}}});
    }
  }
  ReportContext ctx{settings, fetcher, detectors};
  std::vector<RangeDay> days;
  {
    Store store(settings.db_path);
    days = range_days(ctx, store, *util::parse_day_window(day, today));
  }
  const std::string csv_path = home.str("sessions.csv");
  {
    // Binary mode writes the CRLF line ends and the bare line feed inside a folder name byte for
    // byte. Leaving the block closes the file, so all of it is on disk before Python opens it.
    std::ofstream out(csv_path, std::ios::binary);
    out << sessions_csv(days);
  }
  // newline='' leaves the line ends to the csv module, which needs them as they are to read line
  // breaks inside cells. With strict=True malformed quoting raises an error, which reaches the
  // test as a nonzero exit code.
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    rows = list(csv.reader(f, strict=True))\n"
      "print(json.dumps(rows))\n";
  platform::ChildRequest req;
  req.argv = {"python3", "-c", script, csv_path};
  const auto result = platform::run_child(req);
  // Only a Python that cannot be started skips the test; one that starts and then fails is a
  // failure of the test.
  if (result.outcome == platform::ChildOutcome::StartFailed) GTEST_SKIP() << "no python3: " << result.error;
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  const Json rows = Json::parse(result.stdout_text);

  ASSERT_EQ(rows.size(), repos.size() + 1);
  const std::vector<std::string> columns = csv_columns();
  EXPECT_EQ(rows[0].get<std::vector<std::string>>(), columns);
  // The name has to be one of the columns: for any other, find returns the end and the index lies
  // one past the last cell.
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const Json& r = rows[i + 1];
    ASSERT_EQ(r.size(), columns.size());
    // Covers the two formula characters that occur at the start of a seeded folder. A folder added
    // with a leading + or @ needs its case here too.
    const bool formula = repos[i][0] == '=' || repos[i][0] == '-';
    EXPECT_EQ(r[column("project")], (formula ? "'" : "") + repos[i]);
    EXPECT_EQ(r[column("date")], day);
    EXPECT_EQ(r[column("total_tokens")], std::to_string(100 + i));
    EXPECT_DOUBLE_EQ(std::stod(r[column("cost_usd")].get<std::string>()), 0.125 * static_cast<double>(i + 1));
    EXPECT_EQ(r[column("models")], "m1,m2");
    EXPECT_EQ(r[column("figures")], "final");
    // 19 characters is the length of a local time such as "2024-03-05 15:00:00", without fraction
    // or offset.
    EXPECT_EQ(r[column("end")].get<std::string>().size(), 19u);
    EXPECT_EQ(r[column("input_tokens")], "");  // not recorded
  }
}

}  // namespace
}  // namespace tavrolin::reporting
