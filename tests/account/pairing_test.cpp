// The pairing handshake against the fake account service: the nonce, the
// open request, the collect polling with every kind of bad answer, and the
// background wait.
#include "tavrolin/account/pairing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "account/account_support.h"
#include "support/wait.h"
#include "tavrolin/util/json.h"

namespace tavrolin::account {
namespace {

using test::FakeAccountService;
using test::TempDir;
using Reply = FakeAccountService::Reply;

// Drives the pairing handshake against a fake service: begin() opens it with a fresh nonce,
// wait_for_token() polls the collect path until a usable token can be saved, and
// pair_in_background() does both with the wait on a thread. Scripted replies are used up in order,
// one per request, so a request count tells which reply ended a wait. Results are read back
// through the link's credentials. The 600-second limits are ceilings that a passing test does not
// reach, since an answer, a failed save or the stop flag ends the wait first.
TEST(Pairing, NoncesAre43UrlSafeCharactersAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string n = make_nonce();
    ASSERT_EQ(n.size(), 43u);
    for (char c : n) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << n;
    EXPECT_TRUE(seen.insert(n).second);
  }
}

TEST(Pairing, ConfigurationAndTheSignInAddress) {
  records::Settings s;
  s.web_base_url = "https://web.example.invalid";
  // Only the web address is set so far; one of the two is not enough, and begin() then throws a
  // message that names both variables.
  EXPECT_FALSE(is_configured(s));
  AccountLink link;
  link.settings = s;
  try {
    begin(link);
    ADD_FAILURE();
  } catch (const PairingError& e) {
    EXPECT_STREQ(e.what(), "pairing needs TAVROLIN_API_URL and TAVROLIN_WEB_URL to be set");
  }
  s.api_base_url = "https://api.example.invalid";
  EXPECT_TRUE(is_configured(s));
  s.is_windows = true;
  EXPECT_EQ(sign_in_url(s, "NONCE"), "https://web.example.invalid/dashboard?pair=NONCE&platform=windows");
  s.is_windows = false;
  EXPECT_EQ(platform_slug(s), "macos");
}

TEST(Pairing, OpenSendsTheNonceAndTheMachineIdWhenThereIsOne) {
  FakeAccountService service;
  TempDir home;
  AccountLink link = test::link_to(service, home);
  // Replacing the callback between two begin() calls on the same link gives both request shapes;
  // without an id the key is left out of the body, not sent as null.
  link.machine_id = [] { return std::optional<std::string>("guid-1"); };
  Handshake h = begin(link);
  link.machine_id = [] { return std::optional<std::string>(); };
  Handshake h2 = begin(link);
  EXPECT_NE(h.nonce, h2.nonce);
  EXPECT_EQ(h.sign_in_url, sign_in_url(link.settings, h.nonce));
  auto opens = service.requests("/v1/pairing/open");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].body, R"({"nonce":")" + h.nonce + R"(","machine_id":"guid-1"})");
  EXPECT_EQ(opens[1].body, R"({"nonce":")" + h2.nonce + R"("})");
  EXPECT_EQ(opens[0].headers["content-type"], "application/json");
  // No token exists before pairing, so the open request carries no authorization.
  EXPECT_EQ(opens[0].headers.count("authorization"), 0u);
}

TEST(Pairing, AFailedOpenIsAPairingErrorAndStoresNothing) {
  // One reply for each turn of the loop below: an error status, an empty body, a body that is not
  // JSON, a dropped connection, and 2 << 20 = 2,097,152 blanks. A 200 status alone does not make
  // an open succeed.
  FakeAccountService service;
  service.script("/v1/pairing/open", {Reply::json(500, "{}"), Reply::json(200, ""), Reply::json(200, "<html>portal"),
                                      Reply::drop(), Reply::json(200, std::string(2 << 20, ' '))});
  TempDir home;
  AccountLink link = test::link_to(service, home);
  for (int i = 0; i < 5; ++i) {
    try {
      begin(link);
      ADD_FAILURE() << i;
    } catch (const PairingError& e) {
      // rfind with position 0 is a prefix test; the rest of the message may differ with the kind
      // of failure.
      EXPECT_EQ(std::string(e.what()).rfind("could not reach the Tavrolin API: ", 0), 0u) << e.what();
    }
  }
  EXPECT_FALSE(link.credentials->is_paired());
}

TEST(Pairing, CollectGoesOnThroughFailuresUntilReady) {
  FakeAccountService service;
  service.script("/v1/pairing/collect",
                 {Reply::json(200, R"({"ready": false})"), Reply::json(500, "{}"), Reply::drop(),
                  Reply::json(200, R"({"ready": true, "token": "tok-42", "device_id": "dev-7"})")});
  TempDir home;
  AccountLink link = test::link_to(service, home);
  EXPECT_TRUE(wait_for_token(link, "n-1", 600));
  // "Not ready", the 500 and the dropped connection each cost one poll, and the fourth reply
  // completes.
  EXPECT_EQ(service.count("/v1/pairing/collect"), 4u);
  EXPECT_EQ(service.requests("/v1/pairing/collect")[0].body, R"({"nonce":"n-1"})");
  EXPECT_EQ(link.credentials->load(), "tok-42");
  EXPECT_EQ(link.credentials->device_id(), "dev-7");
}

TEST(Pairing, AnswersThatDoNotCompleteAreNotYet) {
  FakeAccountService service;
  // Nine replies that must be passed over, then one that completes, hence the count of 10. `ready`
  // is taken loosely (0 is no, "yes" is yes), but the token must be a string, not blank and
  // without line breaks, as it later travels in a header line. The long run of '[' is deeply
  // nested, unfinished JSON that must not bring the parser down.
  service.script("/v1/pairing/collect",
                 {Reply::json(200, R"({"ready": true, "token": ""})"), Reply::json(200, R"({"ready": true, "token": "   "})"),
                  Reply::json(200, R"([{"ready": true}])"),
                  Reply::json(200, R"("ready")"), Reply::json(200, R"({"ready": true, "token": "a\r\nb"})"),
                  Reply::json(200, R"({"ready": true, "token": 12})"), Reply::json(200, R"({"ready": 0, "token": "t"})"),
                  Reply::json(200, "not json"), Reply::json(200, std::string(2 << 20, '['))  ,
                  Reply::json(200, R"({"ready": "yes", "token": "tok-ok"})")});
  TempDir home;
  AccountLink link = test::link_to(service, home);
  EXPECT_TRUE(wait_for_token(link, "n-2", 600));
  EXPECT_EQ(service.count("/v1/pairing/collect"), 10u);
  EXPECT_EQ(link.credentials->load(), "tok-ok");
  // The completing reply has no device_id, and its absence does not hold up the pairing.
  EXPECT_EQ(link.credentials->device_id(), std::nullopt);
}

TEST(Pairing, TheWaitEndsAtItsDeadlineOrAtStop) {
  FakeAccountService service;
  TempDir home;
  AccountLink link = test::link_to(service, home);
  // The nonce is never claimed at the service, so only the 0.3-second deadline can end this wait.
  EXPECT_FALSE(wait_for_token(link, "never", 0.3));
  EXPECT_GE(service.count("/v1/pairing/collect"), 1u);
  EXPECT_FALSE(link.credentials->is_paired());

  // Set during a pause: no further request.
  link.poll_interval_seconds = 0.5;
  std::atomic<bool> stop{false};
  std::thread t([&] {
    test::wait_until([&] { return service.count("/v1/pairing/collect") >= 2; });
    stop = true;
  });
  // The service's count runs on from the first wait, so only the difference shows what the second
  // one sent.
  const std::size_t before = service.count("/v1/pairing/collect");
  EXPECT_FALSE(wait_for_token(link, "never", 600, &stop));
  t.join();
  EXPECT_LE(service.count("/v1/pairing/collect") - before, 2u);
}

TEST(Pairing, ATokenThatCannotBeSavedEndsTheWait) {
  FakeAccountService service;
  // With the token issued and the nonce claimed beforehand, the first collect already hands over
  // the token. The save then fails because a plain file stands where the credentials' folder
  // should be.
  service.issue("tok", "dev");
  service.claim("n-3");
  TempDir home;
  ASSERT_TRUE(util::write_file(util::path_from_utf8(home.str("blocked")), "x"));
  AccountLink link = test::link_to(service, home);
  link.credentials = std::make_shared<Credentials>(home.str("blocked/credentials.json"), nullptr);
  EXPECT_FALSE(wait_for_token(link, "n-3", 600));
  // A single request shows that the failed save ended the wait at once, rather than being treated
  // as one more "not yet".
  EXPECT_EQ(service.count("/v1/pairing/collect"), 1u);
}

TEST(Pairing, InTheBackgroundThroughTheWebsite) {
  FakeAccountService service;
  service.issue("tok-bg", "dev-bg");
  TempDir home;
  auto link = std::make_shared<const AccountLink>(test::link_to(service, home));
  // Starts at -1 so that a callback that never ran can be told from one that reported failure (0).
  std::atomic<int> done{-1};
  BackgroundPairing p = pair_in_background(link, [&](bool paired) { done = paired ? 1 : 0; });
  EXPECT_EQ(p.sign_in_url.rfind(service.base_url() + "/dashboard?pair=", 0), 0u);
  ASSERT_TRUE(test::visit(p.sign_in_url));  // the person signs in
  // Joined before `done` is read: the callback writes to this local by reference, and the token is
  // saved by then.
  p.thread.join();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(link->credentials->load(), "tok-bg");

  // Not configured: the error reaches the caller and no thread starts.
  AccountLink none = *link;
  // Clearing the API address of a copy leaves the shared link configured.
  none.settings.api_base_url.clear();
  EXPECT_THROW(pair_in_background(std::make_shared<const AccountLink>(none)), PairingError);
}

}  // namespace
}  // namespace tavrolin::account
