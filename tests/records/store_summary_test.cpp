// The stretch summary on a real database file: every write to a row of the
// stretch moves it, a write outside the stretch does not.
#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"
#include "tavrolin/records/store.h"

namespace tavrolin::records {
namespace {

// The stretch is one UTC day. The row meant to lie outside starts at 09:00 on the 11th, nine hours
// after kTo.
constexpr const char* kFrom = "2026-03-10T00:00:00+00:00";
constexpr const char* kTo = "2026-03-11T00:00:00+00:00";

// Leaves the session open and returns its id. In a new database the ids run 1, 2, 3 and so on,
// which the max_id check at the end counts on.
std::int64_t row_at(Store& store, const std::string& started, int pid) {
  Event ev{.tool = "Claude Code", .event = EventType::SESSION_STARTED, .timestamp = started};
  ev.metadata = {{"pid", pid}};
  return store.open_session(ev);
}

TEST(StretchSummary, MovesWithEveryWriteToARowOfTheStretch) {
  test::TempDir dir;
  Store store(dir.str("t.db"));
  const auto closed = row_at(store, "2026-03-10T09:00:00+00:00", 1);
  store.close_session(closed, "2026-03-10T10:00:00+00:00");
  // The stamp is given explicitly so that a later case can write the same one again and change the
  // cost alone.
  store.update_enrichment(closed, {{"enrichment_status", std::string("matched")}, {"cost_usd", 0.5},
                                   {"enriched_at", std::string("2026-03-10T11:00:00+00:00")}});
  const auto open = row_at(store, "2026-03-10T12:00:00+00:00", 2);
  const auto outside = row_at(store, "2026-03-11T09:00:00+00:00", 3);

  struct Case {
    const char* what;
    std::function<void()> write;
    bool moves;
  };
  // The cases share one store and run in this order, each starting from what the one before left.
  // The repeated figure is no change only because the case above it has already stored 0.75.
  const Case cases[] = {
      {"nothing written", [] {}, false},
      {"a row after the stretch closed", [&] { store.close_session(outside, "2026-03-11T10:00:00+00:00"); }, false},
      {"a row after the stretch enriched", [&] { store.update_enrichment(outside, {{"cost_usd", 1.0}}); }, false},
      {"a row of the stretch closed", [&] { store.close_session(open, "2026-03-10T13:00:00+00:00"); }, true},
      {"a row enriched", [&] { store.update_enrichment(open, {{"tokens_total", std::int64_t{10}}}); }, true},
      // The same count, the same largest id and stamps: only the figure moved.
      {"a figure rewritten in place, its stamp kept",
       [&] {
         store.update_enrichment(closed, {{"cost_usd", 0.75},
                                          {"enriched_at", std::string("2026-03-10T11:00:00+00:00")}});
       },
       true},
      {"the same figure written again with its stamp",
       [&] {
         store.update_enrichment(closed, {{"cost_usd", 0.75},
                                          {"enriched_at", std::string("2026-03-10T11:00:00+00:00")}});
       },
       false},
      {"a row that started in the stretch recorded late", [&] { row_at(store, "2026-03-10T08:00:00+00:00", 4); },
       true},
  };
  for (const Case& c : cases) {
    // Taken again for each case, so the comparison sees that case's write and no earlier one.
    const StretchSummary before = store.stretch_summary(kFrom, kTo);
    c.write();
    EXPECT_EQ(store.stretch_summary(kFrom, kTo) != before, c.moves) << c.what;
  }
  // The three rows are the closed one, the open one and the late one. The outside row has id 3 and
  // is not counted; the late row has the largest id, 4, although it has the earliest start.
  EXPECT_EQ(store.stretch_summary(kFrom, kTo).rows, 3);
  EXPECT_EQ(store.stretch_summary(kFrom, kTo).max_id, 4);
  EXPECT_EQ(store.stretch_summary(kTo, kTo).rows, 0);
}

}  // namespace
}  // namespace tavrolin::records
