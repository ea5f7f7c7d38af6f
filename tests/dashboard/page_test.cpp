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
  // The only link is the empty icon that keeps the browser from asking for /favicon.ico.
  auto href = page.find("href=");
  ASSERT_NE(href, std::string::npos);
  EXPECT_EQ(page.substr(href, 13), "href=\"data:,\"");
  EXPECT_EQ(page.find("href=", href + 1), std::string::npos);
  EXPECT_NE(page.find("<title>Tavrolin</title>"), std::string::npos);
}

}  // namespace
