/*
 * Feeds literal Host header values to host_allowed beside a configured host name and checks which
 * are answered and which refused.
 */
#include "tavrolin/dashboard/host_check.h"

#include <gtest/gtest.h>

namespace tavrolin::dashboard {
namespace {

TEST(HostCheck, AnswersAddressesLocalhostAndTheConfiguredHost) {
  const char* allowed[] = {
      "127.0.0.1", "127.0.0.1:8420", "192.168.1.20:80", "127.0.0.1.", "0.0.0.0:",
      "[::1]", "[::1]:8420", "[fe80::1:2]", "[::ffff:127.0.0.1]:1", "[1:2:3:4:5:6:7:8]",
      "localhost", "LOCALHOST:8420", "localhost.", "LocalHost.:9",
      "dash.lan", "DASH.LAN.:8420",
  };
  for (const char* h : allowed) EXPECT_TRUE(host_allowed(std::string(h), "dash.lan")) << h;
  // A request with no Host header passes, while an empty header value is refused in the next test.
  EXPECT_TRUE(host_allowed(std::nullopt, "127.0.0.1"));
}

TEST(HostCheck, RefusesOtherNamesAndMalformedValues) {
  const char* refused[] = {
      "", "evil.example", "evil.example:8420", "localhost.evil.example", "sub.localhost",
      "127.0.0.1.evil.example", "localhost..", ".", ":8420", "localhost:http", "localhost:123456",
      "127.0.0.256", "127.0.0", "1.2.3.4.5", "::1", "[::1", "[::1]x", "[::1]:abc", "[evil.example]",
      "[1:2:3:4:5:6:7:8:9]", "[1::2::3]", "[fe80::1%25eth0]", "[:1]", "[1:]", "localhost:80:80",
      "dash.lan.evil", "xdash.lan",
  };
  // h becomes a std::string because the parameter is optional: an empty string means a header that
  // is present but blank.
  for (const char* h : refused) EXPECT_FALSE(host_allowed(std::string(h), "dash.lan")) << h;
}

TEST(HostCheck, ConfiguredHostWithTrailingDotOrEmpty) {
  EXPECT_TRUE(host_allowed(std::string("box.home"), "box.home."));
  // An empty configured host adds no name to the accepted ones.
  EXPECT_FALSE(host_allowed(std::string("box.home"), ""));
}

}  // namespace
}  // namespace tavrolin::dashboard
