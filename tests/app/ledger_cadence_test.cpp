// The history's reads of what changed: a tool is asked at most once per
// interval while its logs grow, and once they have gone quiet.
#include "app/ledger_cadence.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tavrolin::app {
namespace {

TEST(LedgerCadence, OneRunPerIntervalWhileLogsGrowAndOneWhenTheyGoQuiet) {
  LedgerCadence cadence(600, 300);
  const double never = std::numeric_limits<double>::infinity();
  struct Step {
    const char* what;
    double at;
    std::uint64_t digest;
    double since_tool_run;
    bool due;
  };
  const std::vector<Step> steps = {
      {"the first look", 0, 1, never, true},
      {"nothing new", 60, 1, 60, false},
      {"growing", 120, 2, 120, false},
      {"still growing", 500, 3, 500, false},
      {"the interval passed, but the live figures' check ran lately", 610, 4, 100, false},
      {"the interval passed for both", 700, 5, 700, true},
      {"growing again", 760, 6, 60, false},
      {"quiet for five minutes", 1060, 6, 360, true},
      {"quiet since the read", 1500, 6, 800, false},
  };
  for (const Step& s : steps) {
    const bool due = cadence.due("claude", s.digest, s.at, [&](double min) { return s.since_tool_run >= min; });
    EXPECT_EQ(due, s.due) << s.what;
    if (due) cadence.read("claude", s.digest, s.at);
  }
  // Each tool has its own cadence.
  EXPECT_TRUE(cadence.due("codex", 9, 1500, [](double) { return true; }));
  // The tool's clock is claimed only by a read that goes: a claim refused
  // (the check ran lately) leaves the read for a later look.
  int claims = 0;
  const auto refused = [&](double) { return ++claims, false; };
  EXPECT_FALSE(cadence.due("claude", 6, 1560, refused));  // nothing new: not asked
  EXPECT_EQ(claims, 0);
  EXPECT_FALSE(cadence.due("claude", 7, 2200, refused));
  EXPECT_EQ(claims, 1);
  EXPECT_TRUE(cadence.due("claude", 8, 2260, [](double min) { return min == 600; }));
}

}  // namespace
}  // namespace tavrolin::app
