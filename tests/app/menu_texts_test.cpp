/*
 * Checks the words the tray menu shows and the values behind them: formatted lines, retry waits,
 * failure names and the day's sums. Most tests call plain functions and compare whole strings, so
 * a changed space or sign in a menu text fails here. The last test shares one SharedText between a
 * writing and a reading thread to show that get() returns a complete value while set() runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tavrolin/records/config.h"
#include "tavrolin/records/store.h"
#include "tavrolin/tray/menu_texts.h"
#include "app/supervisor.h"

namespace tavrolin::tray {
namespace {

TEST(MenuTexts, ExactTexts) {
  EXPECT_EQ(summary_text(0, 0), "Today: 0 sessions - $0.00");
  EXPECT_EQ(summary_text(3, 12.3456), "Today: 3 sessions - $12.35");
  EXPECT_EQ(summary_text(1, -0.0001), "Today: 1 session - $0.00");  // never "$-0.00"
  // Sessions still running: the day's total first, the split beside it.
  EXPECT_EQ(summary_text(5, 1.15, 2.02), "Today: 5 sessions - ~$3.17 ($1.15 final + ~$2.02 live)");
  EXPECT_EQ(summary_unavailable_text("database"), "Today: (unavailable - database)");
  EXPECT_EQ(dashboard_address_text("127.0.0.1", 8420), "Local data: 127.0.0.1:8420");
  EXPECT_EQ(dashboard_busy_text(8420), "Local data: port 8420 busy, retrying");
  EXPECT_EQ(dashboard_unavailable_text("internal"), "Local data: unavailable (internal)");
  EXPECT_EQ(local_dashboard_url("127.0.0.1", 8420), "http://127.0.0.1:8420");
  // An IPv6 address needs brackets, or its own colons would run into the one before the port.
  EXPECT_EQ(local_dashboard_url("::1", 9000), "http://[::1]:9000");
}

TEST(MenuTexts, RetryWaitsDoubleUpToThirtySeconds) {
  std::vector<double> waits;
  double w = app::FIRST_RETRY_SECONDS;
  // Each wait is stored before it is advanced, so the list starts with FIRST_RETRY_SECONDS itself.
  // After 16 doubling would give 32, which the cap turns into 30.
  for (int i = 0; i < 7; ++i, w = app::next_retry_wait(w)) waits.push_back(w);
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 30, 30, 30}));
}

TEST(MenuTexts, FailureKindsAreShortStableNames) {
  auto kind = [](auto e) { return failure_kind(std::make_exception_ptr(e)); };
  // std::system_error is a std::runtime_error, which by itself gives "internal", so the narrower
  // type has to be matched first.
  EXPECT_EQ(kind(std::system_error(std::make_error_code(std::errc::address_in_use))), "os-error");
  EXPECT_EQ(kind(records::StoreError("disk I/O error")), "database");
  EXPECT_EQ(kind(records::SettingsError("bad")), "settings");
  EXPECT_EQ(kind(std::bad_alloc()), "out-of-memory");
  EXPECT_EQ(kind(std::runtime_error("x")), "internal");
  EXPECT_EQ(kind(42), "unknown");
  // Rethrowing a null exception_ptr is undefined, so null needs an answer before any rethrow.
  EXPECT_EQ(failure_kind(nullptr), "unknown");
}

reporting::ReportRow row(std::optional<std::int64_t> tokens, std::optional<double> cost, bool live) {
  reporting::ReportRow r;
  r.tool = "Claude Code CLI";
  r.tokens[records::TokenFigure::Total] = tokens;
  r.cost_usd = cost;
  r.is_live = live;
  return r;
}

TEST(TodayFigures, CountsTheRowsShownAndKeepsLiveSpendApart) {
  EXPECT_EQ(today_figures({}).sessions, 0);
  EXPECT_EQ(today_figures({}).spend, 0);
  // Every row shown is a session (a running one without figures too); a live
  // row's provisional cost is the live part; a null cost adds nothing.
  const TodayFigures f = today_figures({row(100, 2.0, false), row(50, 7.0, true), row(std::nullopt, 0.5, false),
                                        row(10, std::nullopt, false)});
  EXPECT_EQ(f.sessions, 4);
  EXPECT_DOUBLE_EQ(f.spend, 2.5);
  EXPECT_DOUBLE_EQ(f.live, 7.0);
}

TEST(SharedText, ReadersNeverSeeATornText) {
  SharedText text("Local data: starting...");
  // The two texts differ in length and letter, so a mix of old and new characters, or one text cut
  // to the other's length, equals neither.
  const std::string a(4000, 'a'), b(3000, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string t = text.get();
      if (t != a && t != b && t != "Local data: starting...") ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) text.set(i % 2 ? a : b);
  // The reader stops only on this flag, so it must be set before the join.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace tavrolin::tray
