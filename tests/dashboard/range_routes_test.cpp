// The routes beyond one day under the server's own rules: the Host guard,
// GET only, a 400 with a reason for a range that cannot be served, and no
// answer when building fails.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tavrolin/dashboard/server.h"
#include "tavrolin/util/json.h"

namespace tavrolin::dashboard {
namespace {

// Collects what the fake builders were asked for, so a test can check both that a route reached
// its builder and which bounds it passed. Range and CSV requests share one list in call order,
// told apart by their "range" or "csv" prefix.
struct Seen {
  std::vector<std::string> ranges;
  std::vector<std::string> running;
};

// The builders keep a reference to the caller's Seen, so it must outlive the returned config and
// its copies. daily_csv is left unset; a test that needs that export adds it.
ServerConfig config_with(Seen& seen) {
  ServerConfig c;
  // The fixed day makes the default bounds predictable. The end of a range is exclusive, so a
  // missing until becomes 2024-03-02, the day after today, and a missing since becomes 2024-02-01,
  // 30 days before that end.
  c.today = [] { return std::string("2024-03-01"); };
  c.ranges.range_document = [&seen](const reporting::DayRange& r) {
    seen.ranges.push_back("range " + r.since_text() + " " + r.until_text());
    return std::string(R"({"range":1})");
  };
  c.ranges.sessions_csv = [&seen](const reporting::DayRange& r) {
    seen.ranges.push_back("csv " + r.since_text() + " " + r.until_text());
    return std::string("date\r\n");
  };
  c.ranges.running = [&seen](const std::string& today) {
    seen.running.push_back(today);
    return std::string(R"({"sessions":[]})");
  };
  return c;
}

// Builds the parsed form of a request directly, without a socket. The target is cut at the first
// question mark: "/api/range?since=x" gives path "/api/range" and query "since=x", while a target
// without one is all path with an empty query. A null host leaves the host field as it was
// constructed, which is not the same as setting it to an empty string.
HttpRequest request(const std::string& method, const std::string& target, const char* host = "127.0.0.1:8420") {
  HttpRequest r;
  r.method = method;
  r.target = target;
  const auto q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? "" : target.substr(q + 1);
  if (host) r.host = host;
  return r;
}

TEST(RangeRoutes, AnswerUnderTheServersRules) {
  Seen seen;
  const ServerConfig config = config_with(seen);
  struct Case {
    std::string method, target;
    const char* host;
    int status;
    std::string content_type;
  };
  // The rows cover the accepted spellings of a local host, with and without a port, then a foreign
  // host on each route, then other methods. The last two rows show that paths match exactly: a
  // trailing slash or a capital letter is enough for a 404.
  const std::vector<Case> cases = {
      {"GET", "/api/range", "127.0.0.1:8420", 200, "application/json"},
      {"GET", "/api/range?since=2024-02-01&until=2024-02-08", "localhost", 200, "application/json"},
      {"GET", "/api/sessions.csv?since=2024-02-01", "127.0.0.1", 200, "text/csv; charset=utf-8"},
      {"GET", "/api/running", "[::1]:8420", 200, "application/json"},
      {"GET", "/api/range", "evil.example", 403, "text/plain"},
      {"GET", "/api/sessions.csv", "evil.example", 403, "text/plain"},
      {"GET", "/api/running", "evil.example", 403, "text/plain"},
      {"POST", "/api/range", "127.0.0.1", 501, "text/html; charset=utf-8"},
      {"HEAD", "/api/sessions.csv", "127.0.0.1", 501, "text/html; charset=utf-8"},
      {"GET", "/api/range/", "127.0.0.1", 404, "text/plain"},
      {"GET", "/api/Range", "127.0.0.1", 404, "text/plain"},
  };
  for (const auto& c : cases) {
    auto answer = handle_request(request(c.method, c.target, c.host), config);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target << " " << c.host;
    EXPECT_EQ(answer->content_type, c.content_type) << c.target;
  }
  // Only the four allowed GETs reached a builder, with the bounds' defaults filled in.
  EXPECT_EQ(seen.ranges, (std::vector<std::string>{"range 2024-02-01 2024-03-02", "range 2024-02-01 2024-02-08",
                                                   "csv 2024-02-01 2024-03-02"}));
  // The running builder is handed today itself, not the exclusive end one day later that the
  // ranges get.
  EXPECT_EQ(seen.running, (std::vector<std::string>{"2024-03-01"}));
}

TEST(RangeRoutes, ARangeThatCannotBeServedIsA400WithItsReason) {
  Seen seen;
  const ServerConfig config = config_with(seen);
  // Each row breaks one rule: a month 13, a word in place of a date, bounds in reverse order, and
  // four years (1461 days) against the limit of 366.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/range?since=2024-13-01", "since is not a date (YYYY-MM-DD)"},
      {"/api/range?until=tomorrow", "until is not a date (YYYY-MM-DD)"},
      {"/api/range?since=2024-02-02&until=2024-02-01", "until is before since"},
      {"/api/range?since=2020-01-01&until=2024-01-01", "the range is longer than 366 days"},
  };
  for (const auto& [target, reason] : cases) {
    auto answer = handle_request(request("GET", target), config);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 400) << target;
    EXPECT_EQ(answer->content_type, "application/json");
    EXPECT_EQ(answer->body, util::dump_ascii(util::Json{{"error", reason}})) << target;
    // The reason must stay on one line.
    EXPECT_EQ(answer->body.find('\n'), std::string::npos);
  }
  // A spreadsheet's address answers in text.
  for (const char* target : {"/api/sessions.csv?since=%3Cscript%3E", "/api/daily.csv?until=x"}) {
    // No daily_csv builder is configured here, yet its bad until still gets a 400, so the bounds
    // are checked before a missing builder matters. The first target carries encoded markup as its
    // date.
    auto answer = handle_request(request("GET", target), config);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->status, 400) << target;
    EXPECT_EQ(answer->content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer->body.find('{'), std::string::npos) << answer->body;
    EXPECT_NE(answer->body.find("is not a date (YYYY-MM-DD)"), std::string::npos) << answer->body;
  }
  // A refused range must not cost a build, whichever route it came by.
  EXPECT_TRUE(seen.ranges.empty());
}

TEST(RangeRoutes, ExportsAreSavedUnderTheirRange) {
  Seen seen;
  ServerConfig config = config_with(seen);
  config.ranges.daily_csv = [](const reporting::DayRange&) { return std::string("date\r\n"); };
  auto sessions = handle_request(request("GET", "/api/sessions.csv?since=2024-02-01&until=2024-02-02"), config);
  ASSERT_TRUE(sessions);
  // The range holds the single day 2024-02-01, since until is exclusive, so the name carries one
  // date and no "-to-" part.
  EXPECT_EQ(sessions->file_name, "tavrolin-sessions-2024-02-01.csv");
  auto daily = handle_request(request("GET", "/api/daily.csv?since=2024-02-01&until=2024-03-01"), config);
  ASSERT_TRUE(daily);
  EXPECT_EQ(daily->content_type, "text/csv; charset=utf-8");
  // The name shows the last day included, not the bound: until=2024-03-01 becomes 2024-02-29 in a
  // leap year.
  EXPECT_EQ(daily->file_name, "tavrolin-daily-2024-02-01-to-2024-02-29.csv");
  EXPECT_NE(format_response(*daily, 0).find("\r\nContent-Disposition: attachment; "
                                            "filename=\"tavrolin-daily-2024-02-01-to-2024-02-29.csv\"\r\n"),
            std::string::npos);
  // The header depends on file_name being set; a response without one must not be offered as a
  // download.
  EXPECT_EQ(format_response(HttpResponse{200, "text/plain", "x"}, 0).find("Content-Disposition"), std::string::npos);
}

// A build that fails answers with its reason, as the day document does; the
// connection is never closed unanswered.
TEST(RangeRoutes, AFailureWhileBuildingAnswersUnavailableWithItsReason) {
  ServerConfig config;
  config.today = [] { return std::string("2024-03-01"); };
  // The explicit return type is needed because a body that only throws would otherwise be deduced
  // as returning void, which does not convert to a builder of strings.
  config.ranges.range_document = [](const reporting::DayRange&) -> std::string {
    throw std::runtime_error("file is not a database");
  };
  config.ranges.running = [](const std::string&) -> std::string { throw std::runtime_error("file is not a database"); };
  for (const char* path : {"/api/range", "/api/running"}) {
    const auto answer = handle_request(request("GET", path), config);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 503) << path;
    EXPECT_EQ(answer->body, R"({"error":"file is not a database"})") << path;
  }
  EXPECT_FALSE(handle_request(request("GET", "/api/sessions.csv"), config));  // none configured
  // The day route is unchanged beside them.
  EXPECT_EQ(handle_request(request("GET", "/"), config)->status, 200);
}

}  // namespace
}  // namespace tavrolin::dashboard
