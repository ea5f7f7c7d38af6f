// The platform HTTP client against a real server on 127.0.0.1: what it sends,
// what it returns, and each way an answer can be bad.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "support/fake_account_service.h"

namespace tavrolin::platform {
namespace {

using test::FakeAccountService;
using Reply = FakeAccountService::Reply;

// Builds a request with a JSON body and a bearer token. Tests change the returned value to spoil
// one part at a time.
HttpPost post_to(const FakeAccountService& s, const std::string& path, double timeout = 30) {
  HttpPost p;
  p.url = s.base_url() + path;
  p.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok"}};
  p.body = R"({"nonce":"n1"})";
  p.timeout_seconds = timeout;
  return p;
}

TEST(HttpClient, PostsTheBodyAndHeadersAndReturnsStatusAndBody) {
  FakeAccountService service;
  // Scripted replies are handed out in order, one for each request to the path.
  service.script("/v1/x", {Reply::json(201, R"({"ok": 1})"), Reply::json(500, "oops")});
  auto client = system_http_client();
  HttpAnswer a = client->post(post_to(service, "/v1/x"));
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body, R"({"ok": 1})");
  HttpAnswer b = client->post(post_to(service, "/v1/x"));
  // An error status is an answer like any other: it comes back with its body and nothing is
  // thrown.
  EXPECT_EQ(b.status, 500);
  EXPECT_EQ(b.body, "oops");
  auto seen = service.requests("/v1/x");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"nonce":"n1"})");
  // The service records header names in lower case, so look them up that way.
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok");
}

TEST(HttpClient, ARedirectIsReturnedNotFollowed) {
  FakeAccountService service;
  Reply redirect = Reply::json(302, "");
  // The target is this same service, so a client that followed the redirect would leave a request
  // in its records.
  redirect.extra_headers = "Location: " + service.base_url() + "/elsewhere\r\n";
  service.script("/v1/sessions", {redirect});
  HttpAnswer a = system_http_client()->post(post_to(service, "/v1/sessions"));
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(service.count("/elsewhere"), 0u);
  EXPECT_EQ(service.all_requests().size(), 1u);
}

TEST(HttpClient, AnswersThatAreNoAnswerFail) {
  FakeAccountService service;
  Reply huge = Reply::json(200, std::string(MAX_HTTP_ANSWER_BYTES + 10, 'x'));
  // The order matters: the three posts below meet the dropped connection, the oversized body and
  // the stalled body in turn.
  service.script("/v1/x", {Reply::drop(), huge, Reply::stall()});
  auto client = system_http_client();
  EXPECT_THROW(client->post(post_to(service, "/v1/x")), HttpError);  // dropped
  try {
    client->post(post_to(service, "/v1/x"));
    ADD_FAILURE() << "a body over the cap was taken";
  } catch (const HttpError& e) {
    EXPECT_STREQ(e.what(), "answer too large");
  }
  // One second instead of the default 30 keeps the test short, as this post can end only by its
  // time-out.
  EXPECT_THROW(client->post(post_to(service, "/v1/x", /*timeout=*/1.0)), HttpError);  // stalls mid-body
}

TEST(HttpClient, NothingListeningFails) {
  std::uint16_t port;
  {
    // Port 0 lets the system choose a free port. The listener closes at the end of the block,
    // leaving a port number that nothing serves.
    Listener l = Listener::listen("127.0.0.1", 0);
    port = l.port();
  }
  HttpPost p;
  p.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/x";
  EXPECT_THROW(system_http_client()->post(p), HttpError);
}

TEST(HttpClient, TlsToAServerWithoutTlsFails) {
  FakeAccountService service;
  HttpPost p = post_to(service, "/v1/x", 20);
  p.url = "https://" + p.url.substr(7);
  EXPECT_THROW(system_http_client()->post(p), HttpError);
}

TEST(HttpClient, RefusesPlainHttpBeyondThisMachineAndOddAddresses) {
  // Plain HTTP is for loopback only. "127.0.0.1.example.invalid" starts like the loopback address
  // but names another host, so comparing a prefix would not be enough. The others have a foreign
  // or missing scheme, user information, a port above 65535, a space or no host.
  const char* refused[] = {"http://example.invalid/v1/x", "http://10.0.0.1/v1/x", "http://127.0.0.1.example.invalid/",
                           "ftp://127.0.0.1/x", "file:///etc/passwd", "http://user@127.0.0.1/x", "http://127.0.0.1:99999/",
                           "http://127.0.0.1/a b", "127.0.0.1/x", "http:///x"};
  auto client = system_http_client();
  for (const char* url : refused) {
    HttpPost p;
    p.url = url;
    p.timeout_seconds = 5;
    EXPECT_THROW(client->post(p), HttpError) << url;
  }
  EXPECT_TRUE(parse_http_target("http://127.0.0.1:8420/v1").path_and_query == "/v1");
  // The brackets around an IPv6 address are not part of the host.
  EXPECT_EQ(parse_http_target("http://[::1]:9/x?y=1").host, "::1");
  // Without a port the scheme decides, 80 or 443, and a missing path becomes "/".
  EXPECT_EQ(parse_http_target("http://localhost/").port, 80);
  EXPECT_EQ(parse_http_target("https://api.example.invalid").port, 443);
  EXPECT_EQ(parse_http_target("https://api.example.invalid").path_and_query, "/");
}

TEST(HttpClient, RefusesHeadersThatCouldSplit) {
  FakeAccountService service;
  HttpPost p = post_to(service, "/v1/x");
  // The line break inside the value would start a header of its own if it were sent as it is.
  p.headers.push_back({"Authorization", "Bearer a\r\nX-Evil: 1"});
  EXPECT_THROW(system_http_client()->post(p), HttpError);
  // The refusal comes before anything is sent, so the service sees no request at all.
  EXPECT_EQ(service.all_requests().size(), 0u);
}

}  // namespace
}  // namespace tavrolin::platform
