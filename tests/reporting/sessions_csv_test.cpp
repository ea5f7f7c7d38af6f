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

TEST(SessionsCsv, HeaderIsTheDateAndTheReportRowKeys) {
  const std::string text = sessions_csv({});
  EXPECT_EQ(text,
            "date,id,tool,repo,terminal,origin,command,started_at,ended_at,duration_seconds,model,tokens_input,"
            "tokens_output,tokens_cache_read,tokens_cache_creation,tokens_total,cost_usd,api_equivalent_usd,"
            "is_live,status,display_status,tier,conversation_id,sessions,seen,unpriced\r\n");
}

// Python's csv module as an independent reader; the file as a browser saves it.
TEST(SessionsCsv, RoundTripsThroughPythonsCsvModule) {
  if (platform::is_windows()) GTEST_SKIP() << "the Python reader runs on Linux";
  TempDir home;
  Settings settings = settings_in(home);
  FakeFetcher fetcher{FakeFetcher::Aiusage::Refuse};
  detectors::DetectorsByTool detectors{{"Claude Code", fake("Claude Code", "claude")}};
  const std::string today = platform::local_today();
  const std::string day = *util::add_days(today, -2);
  const util::Micros start = *platform::local_day_start(day);
  const std::vector<std::string> repos = {
      "=HYPERLINK(\"http://x\",\"y\")", "/src/with,comma", "/src/with \"quotes\"", "/src/two\nlines",
      "/src/crlf\r\nend", "-minus", "/src/caf\xc3\xa9", "plain"};
  {
    Store store(settings.db_path);
    for (std::size_t i = 0; i < repos.size(); ++i) {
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
    days = range_days(ctx, store, {day, today});
  }
  const std::string csv_path = home.str("sessions.csv");
  {
    std::ofstream out(csv_path, std::ios::binary);
    out << sessions_csv(days);
  }
  const std::string script =
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    rows = list(csv.reader(f, strict=True))\n"
      "print(json.dumps(rows))\n";
  platform::ChildRequest req;
  req.argv = {"python3", "-c", script, csv_path};
  const auto result = platform::run_child(req);
  if (result.outcome == platform::ChildOutcome::StartFailed) GTEST_SKIP() << "no python3: " << result.error;
  ASSERT_EQ(result.exit_code, 0) << result.stderr_text;
  const Json rows = Json::parse(result.stdout_text);

  ASSERT_EQ(rows.size(), repos.size() + 1);
  const std::vector<std::string> columns = csv_columns();
  EXPECT_EQ(rows[0].get<std::vector<std::string>>(), columns);
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const Json& r = rows[i + 1];
    ASSERT_EQ(r.size(), columns.size());
    const bool formula = repos[i][0] == '=' || repos[i][0] == '-';
    EXPECT_EQ(r[column("repo")], (formula ? "'" : "") + repos[i]);
    EXPECT_EQ(r[column("date")], day);
    EXPECT_EQ(r[column("tokens_total")], std::to_string(100 + i));
    EXPECT_DOUBLE_EQ(std::stod(r[column("cost_usd")].get<std::string>()), 0.125 * static_cast<double>(i + 1));
    EXPECT_EQ(r[column("model")], "m1,m2");
    EXPECT_EQ(r[column("is_live")], "false");
    EXPECT_EQ(r[column("ended_at")].get<std::string>().empty(), false);
    EXPECT_EQ(r[column("conversation_id")], "");  // null
  }
}

}  // namespace
}  // namespace tavrolin::reporting
