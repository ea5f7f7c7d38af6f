#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tavrolin/util/utf8.h"

extern const std::string_view tavrolin_embedded_dashboard;

namespace {

// The page must work offline and leak nothing: no reference to any resource
// outside itself (the browser test checks what is actually fetched).
TEST(DashboardPage, IsSelfContainedUtf8) {
  std::string page(tavrolin_embedded_dashboard);
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(tavrolin::util::is_valid_utf8(page));
  for (const char* banned : {"http:", "https:", "src=", "url(", "@import", "<link rel=\"stylesheet\"", "<iframe"}) {
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  }
  // The links are the empty icon that keeps the browser from asking for
  // /favicon.ico and the CSV downloads of this server (sessions and daily).
  auto href = page.find("href=");
  ASSERT_NE(href, std::string::npos);
  EXPECT_EQ(page.substr(href, 13), "href=\"data:,\"");
  for (href = page.find("href=", href + 1); href != std::string::npos; href = page.find("href=", href + 1)) {
    const std::string link = page.substr(href, 24);
    EXPECT_TRUE(link == "href=\"/api/sessions.csv\"" || link.substr(0, 21) == "href=\"/api/daily.csv\"") << page.substr(href, 40);
  }
  EXPECT_NE(page.find("<title>Tavrolin</title>"), std::string::npos);
}

}  // namespace
