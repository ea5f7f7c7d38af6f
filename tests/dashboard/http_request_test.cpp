/*
 * Passes raw request text to parse_http_request and checks the status, the parsed request or the
 * error code that comes back, then does the same for the two query helpers, form_decode and
 * first_query_value. The parser is called afresh with the whole text each time, so no state passes
 * between calls: a head that has not ended gives Incomplete, a bad one gives Error with the HTTP
 * status to send. Query text stays undecoded in the parsed request, and decoding happens when a
 * value is looked up.
 */
#include "tavrolin/dashboard/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrolin::dashboard {
namespace {

TEST(HttpRequestParse, ReadsRequestLineHeadersAndSplitsTarget) {
  auto r = parse_http_request(
      "GET /api/sessions?date=2024-01-02#frag HTTP/1.1\r\nHost: 127.0.0.1:8420\r\nX-Empty:\r\n"
      "Accept:  text/html \t\r\n\r\ntrailing body");
  ASSERT_EQ(r.status, ParseStatus::Complete);
  EXPECT_EQ(r.request.method, "GET");
  EXPECT_EQ(r.request.path, "/api/sessions");
  EXPECT_EQ(r.request.query, "date=2024-01-02");
  EXPECT_EQ(r.request.version_minor, 1);
  ASSERT_TRUE(r.request.host);
  EXPECT_EQ(*r.request.host, "127.0.0.1:8420");
  // Headers keep their order of arrival. Names are lower-cased and values lose the spaces and tabs
  // around them, so the Accept value ends up as text/html.
  ASSERT_EQ(r.request.headers.size(), 3u);
  EXPECT_EQ(r.request.headers[1].first, "x-empty");
  EXPECT_EQ(r.request.headers[1].second, "");
  EXPECT_EQ(r.request.headers[2].second, "text/html");
  // consumed counts up to and including the blank line, so the bytes of "trailing body" stay
  // outside it.
  EXPECT_EQ(std::string("GET /api/sessions?date=2024-01-02#frag HTTP/1.1\r\nHost: 127.0.0.1:8420\r\nX-Empty:\r\n"
                        "Accept:  text/html \t\r\n\r\n").size(),
            r.consumed);
}

TEST(HttpRequestParse, AcceptsBareLineFeedsLeadingEmptyLinesAndNoHost) {
  // Both the CR LF and the bare LF in front of the request line are skipped, and the header name
  // matches in any case while its value keeps its own.
  auto r = parse_http_request("\r\n\nGET / HTTP/1.0\nhOsT: LocalHost\n\n");
  ASSERT_EQ(r.status, ParseStatus::Complete);
  EXPECT_EQ(r.request.path, "/");
  EXPECT_EQ(r.request.query, "");
  EXPECT_EQ(*r.request.host, "LocalHost");

  auto none = parse_http_request("GET /x HTTP/1.0\r\n\r\n");
  ASSERT_EQ(none.status, ParseStatus::Complete);
  EXPECT_FALSE(none.request.host);
}

TEST(HttpRequestParse, IncompleteUntilTheHeadEnds) {
  std::string full = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
  // Tries each proper prefix, from the empty string to the one that lacks just the last line feed,
  // as a server would see them when the request arrives in pieces.
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_EQ(parse_http_request(full.substr(0, n)).status, ParseStatus::Incomplete) << n;
  }
  EXPECT_EQ(parse_http_request(full).status, ParseStatus::Complete);
}

TEST(HttpRequestParse, DuplicateHostIsFlagged) {
  auto r = parse_http_request("GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n");
  ASSERT_EQ(r.status, ParseStatus::Complete);
  // A repeated Host is not a parse error: the first value is kept and the flag leaves the refusal
  // to the caller.
  EXPECT_TRUE(r.request.duplicate_host);
  EXPECT_EQ(*r.request.host, "localhost");
}

// Taking the array by reference keeps its length, so NUL bytes inside the literal survive. N
// counts the closing terminator, hence N - 1.
template <std::size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

struct Malformed {
  const char* name;
  // A std::string rather than a char pointer, so that the cases with a NUL byte are not cut short.
  std::string raw;
  int status;
};

TEST(HttpRequestParse, RefusesMalformedRequests) {
  // An unsupported but well-formed version gives 505, and the other defects give 400. The case
  // "GET /" plus NUL has no line end, which shows that a forbidden byte is reported at once
  // instead of as Incomplete.
  const Malformed cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"only method", "GET\r\n\r\n", 400},
      {"two spaces", "GET  / HTTP/1.0\r\n\r\n", 400},
      {"extra field", "GET / HTTP/1.0 x\r\n\r\n", 400},
      {"lower-case version", "GET / http/1.0\r\n\r\n", 400},
      {"version without minor", "GET / HTTP/1\r\n\r\n", 400},
      {"long version", "GET / HTTP/1.10\r\n\r\n", 400},
      {"http 2", "GET / HTTP/2.0\r\n\r\n", 505},
      {"http 0.9", "GET / HTTP/0.9\r\n\r\n", 505},
      {"relative target", "GET api HTTP/1.0\r\n\r\n", 400},
      {"absolute target", "GET http://evil.example/ HTTP/1.0\r\n\r\n", 400},
      {"method with slash", "GE/T / HTTP/1.0\r\n\r\n", 400},
      {"control in target", std::string("GET /a\x01 HTTP/1.0\r\n\r\n"), 400},
      {"nul in target", bytes("GET /a\0b HTTP/1.0\r\n\r\n"), 400},
      {"tab in target", "GET /a\tb HTTP/1.0\r\n\r\n", 400},
      {"lone cr in line", "GET / HTTP/1.0\rX\r\n\r\n", 400},
      {"cr cr lf", "GET / HTTP/1.0\r\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.0\r\nHost localhost\r\n\r\n", 400},
      {"space before colon", "GET / HTTP/1.0\r\nHost : localhost\r\n\r\n", 400},
      {"empty header name", "GET / HTTP/1.0\r\n: x\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.0\r\nX-A: 1\r\n  continued\r\n\r\n", 400},
      {"control in value", "GET / HTTP/1.0\r\nX-A: a\x02\r\n\r\n", 400},
      {"nul in value", bytes("GET / HTTP/1.0\r\nX-A: a\0\r\n\r\n"), 400},
      {"lone cr in leading lines", "\rGET / HTTP/1.0\r\n\r\n", 400},
      {"nul before line end", bytes("GET /\0"), 400},
      {"http 1.1 without host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"http 1.1 with other headers only", "GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    auto r = parse_http_request(c.raw);
    EXPECT_EQ(r.status, ParseStatus::Error) << c.name;
    EXPECT_EQ(r.error_status, c.status) << c.name;
  }
}

TEST(HttpRequestParse, CapsRequestLineHeadersAndTheirCount) {
  // The five bytes of "GET /" come on top of MAX_REQUEST_LINE, so the line is over the limit
  // before the version is added.
  std::string long_line = "GET /" + std::string(MAX_REQUEST_LINE, 'a');
  auto r = parse_http_request(long_line);  // no line end yet, already too long
  EXPECT_EQ(r.status, ParseStatus::Error);
  EXPECT_EQ(r.error_status, 414);
  EXPECT_EQ(parse_http_request(long_line + " HTTP/1.0\r\n\r\n").error_status, 414);

  // The header never ends, so the size limit has to act on a partial head too, otherwise a client
  // could make the buffer grow without end.
  std::string big_header = "GET / HTTP/1.0\r\nX: " + std::string(MAX_HEAD_BYTES, 'b');
  EXPECT_EQ(parse_http_request(big_header).error_status, 431);

  std::string many = "GET / HTTP/1.0\r\n";
  // The bound is inclusive, which gives MAX_HEADERS + 1 headers, one more than allowed.
  for (std::size_t i = 0; i <= MAX_HEADERS; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(parse_http_request(many + "\r\n").error_status, 431);

  // Skipped empty lines count towards a limit as well. Only the error is checked here, not its
  // code.
  std::string blank_lines(MAX_REQUEST_LINE + 10, '\n');
  EXPECT_EQ(parse_http_request(blank_lines).status, ParseStatus::Error);
}

TEST(FormDecode, DecodesPlusAndPercentAndKeepsBadEscapes) {
  EXPECT_EQ(form_decode("2024-01-02"), "2024-01-02");
  EXPECT_EQ(form_decode("a+b%20c"), "a b c");
  EXPECT_EQ(form_decode("%3Cscript%3e"), "<script>");
  EXPECT_EQ(form_decode("100%"), "100%");
  // A percent sign without two hex digits after it is copied as it stands, also when the text ends
  // too early, as in %4.
  EXPECT_EQ(form_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(form_decode("%C3%A9"), "\xC3\xA9");
  EXPECT_EQ(form_decode("%FF"), "\xEF\xBF\xBD");  // invalid UTF-8 becomes U+FFFD
}

TEST(FormDecode, FirstNonEmptyValueWins) {
  EXPECT_EQ(first_query_value("date=2024-01-02&date=2024-01-03", "date"), "2024-01-02");
  EXPECT_EQ(first_query_value("date=&date=2024-01-03", "date"), "2024-01-03");
  // Names are decoded before they are compared: d%61te becomes date.
  EXPECT_EQ(first_query_value("x=1&d%61te=yesterday", "date"), "yesterday");
  EXPECT_EQ(first_query_value("date=a+b", "date"), "a b");
  EXPECT_EQ(first_query_value("date", "date"), std::nullopt);
  // An empty value counts as absent, so a caller can use one test for both before falling back to
  // its default.
  EXPECT_EQ(first_query_value("date=", "date"), std::nullopt);
  EXPECT_EQ(first_query_value("", "date"), std::nullopt);
  EXPECT_EQ(first_query_value("dates=1&xdate=2", "date"), std::nullopt);
  // The pair splits at its first equals sign, and later ones belong to the value.
  EXPECT_EQ(first_query_value("date=1=2", "date"), "1=2");
}

}  // namespace
}  // namespace tavrolin::dashboard
