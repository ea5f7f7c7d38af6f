// Choosing the usage entry that belongs to a session.
#include <gtest/gtest.h>

#include "enrichment/test_support.h"
#include "platform/local_time.h"
#include "support/session_rows.h"
#include "support/usage_entries.h"
#include "support/usage_records.h"
#include "support/zone_scope.h"
#include "tavrolin/figures/matching.h"

namespace tavrolin::figures {
namespace {

using namespace detail;
using util::Json;

// Checks how one usage entry is picked for a session, from reading timestamps up to the full
// resolve. The helpers build entries and session rows from JSON, so a case states little beyond
// the fields it depends on. The early tests call the pieces directly: day range, resume id,
// containment in the session's time, path keys. The Resolve tests then run them together through
// resolve_session_usage, which gives a label and a record, or nothing. The pieces take raw
// pointers into a list the test owns, so that list must stay alive and unchanged while a returned
// hit is read.
std::vector<const UsageEntry*> ptrs(const UsageEntries& v) {
  std::vector<const UsageEntry*> out;
  // The loop variable has to be a reference: with a copy, the stored addresses would point at a
  // local that is gone after each pass.
  for (const auto& e : v) out.push_back(&e);
  return out;
}

// A null argument leaves its key out of the JSON, so entry("u", nullptr, nullptr) is an entry
// without any dates. Tokens and cost are fixed fillers; the tests tell entries apart by id.
UsageEntry entry(const char* id, const char* first, const char* last, const char* project = nullptr) {
  Json e = {{"sessionId", id}, {"totalTokens", 1}, {"totalCost", 0.5}};
  if (first) e["firstActivity"] = first;
  if (last) e["lastActivity"] = last;
  if (project) e["projectPath"] = project;
  return test::usage_entry(e);
}

// Both times are written without a null check, so callers must pass real strings. A null repo or
// command omits its key, while an empty string still writes it.
SessionRow session(const char* started, const char* ended, const char* repo = nullptr,
                   const char* command = nullptr) {
  Json s = {{"started_at", started}, {"ended_at", ended}};
  if (repo) s["repo"] = repo;
  if (command) s["command"] = command;
  return test::session_row(s);
}

TEST(ParseIso, ReadsZAndNaiveAsUtcAndRejectsJunk) {
  auto z = parse_timestamp("2026-08-10T10:00:00Z");
  auto naive = parse_timestamp("2026-08-10T10:00:00");
  auto offset = parse_timestamp("2026-08-10T12:00:00+02:00");
  // Stops the test here if one is missing, since the next lines dereference all three.
  ASSERT_TRUE(z && naive && offset);
  EXPECT_EQ(*z, *naive);
  // 12:00 at two hours east of UTC is 10:00 UTC, the same instant as the other two.
  EXPECT_EQ(*z, *offset);
  EXPECT_FALSE(parse_timestamp(""));
  EXPECT_FALSE(parse_timestamp("yesterday"));
  EXPECT_FALSE(parse_timestamp_json(Json()));
  // A JSON number is not taken as a count of seconds; it gives nothing, like null.
  EXPECT_FALSE(parse_timestamp_json(Json(5)));
}

TEST(DateRange, LocalDatesWithExclusiveEnd) {
  TAVROLIN_IN_ZONE("UTC+5");  // five hours west of UTC, no summer time
  // 19:00 to 20:30 local on 10 August = 00:00 to 01:30 UTC on 11 August.
  auto r = session_date_range("2026-08-11T00:00:00+00:00", std::string_view("2026-08-11T01:30:00+00:00"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->since_text(), "2026-08-10");
  // The end is the day after the last local day touched. The session stops at 20:30 on the 10th,
  // so the 11th is the first day outside; the next one runs into the 11th and so ends at the 12th.
  EXPECT_EQ(r->until_text(), "2026-08-11");
  // 23:50 local to 00:10 local on the next day.
  auto across = session_date_range("2026-08-11T04:50:00+00:00", std::string_view("2026-08-11T05:10:00+00:00"));
  ASSERT_TRUE(across);
  EXPECT_EQ(across->since_text(), "2026-08-10");
  EXPECT_EQ(across->until_text(), "2026-08-12");
  // No end: the start's day.
  auto open = session_date_range("2026-08-11T04:50:00+00:00", std::nullopt);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->until_text(), "2026-08-11");
  EXPECT_FALSE(session_date_range("not a time", std::nullopt));
}

// No zone is forced here, so the expected day is computed instead of written out: 12:00 UTC is
// still the 10th in most zones but already the 11th twelve hours east.
TEST(DateRange, FollowsTheMachineZone) {
  const char* start = "2026-08-10T12:00:00+00:00";
  auto r = session_date_range(start, std::nullopt);
  ASSERT_TRUE(r);
  const std::string day = platform::local_date(*parse_timestamp(start));
  EXPECT_EQ(r->since_text(), day);
  EXPECT_EQ(r->until_text(), *util::add_days(day, 1));
}

TEST(NamedConversation, ResumeIdPicksAmongCandidatesOnly) {
  UsageEntries cands = {entry("aaa", nullptr, nullptr), entry("bbb", nullptr, nullptr)};
  struct Case {
    // Held as JSON so that a null and a number can stand in for a command; a null expected means
    // no conversation may be named.
    Json command;
    const char* expected;
  } cases[] = {
      {"claude --resume bbb", "bbb"},
      {"claude --model x --resume=bbb --verbose", "bbb"},
      {"claude --resume=  --resume aaa", "aaa"},  // empty value: keep looking
      {"claude --resume <redacted>", nullptr},
      {"claude --resume=<value>", nullptr},
      {"claude --resume zzz", nullptr},  // not a candidate: time decides
      {"claude --resume", nullptr},
      {"claude -c bbb", nullptr},
      {"claude\t--resume\tbbb", "bbb"},
      {Json(), nullptr},
      {Json(42), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.dump());
    const UsageEntry* hit = resumed_conversation(test::session_row({{"command", c.command}}).command, ptrs(cands));
    if (!c.expected) {
      EXPECT_EQ(hit, nullptr);
    } else {
      // Guards the dereference below. Being an ASSERT, it also ends the whole test, so the cases
      // after a failing one do not run.
      ASSERT_NE(hit, nullptr);
      EXPECT_EQ(hit->id, c.expected);
    }
  }
}

TEST(Containment, PrefersTheConversationInsideTheProcessLifetime) {
  // Process 10:00-10:02; A active 09:00-10:01 (1/61 inside), B 10:00:30-10:01:30 (all inside).
  UsageEntries v = {entry("A", "2026-08-10T09:00:00Z", "2026-08-10T10:01:00Z"),
                         entry("B", "2026-08-10T10:00:30Z", "2026-08-10T10:01:30Z")};
  // The last argument is the grace in seconds by which the session's time is widened.
  const UsageEntry* hit = pick_by_containment(ptrs(v), "2026-08-10T10:00:00+00:00",
                                        std::string_view("2026-08-10T10:02:00+00:00"), 120);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->id, "B");
}

TEST(Containment, PointSpansTieOnContainmentThenNearestEnd) {
  UsageEntries v = {entry("far", nullptr, "2026-08-10T10:03:30Z"),
                         entry("near", nullptr, "2026-08-10T10:02:10Z"),
                         entry("near-dup", nullptr, "2026-08-10T10:01:50Z")};
  // Without a first activity an entry is a single point. Measured from the end at 10:02:00, "far"
  // is 90 s away and the other two 10 s each. That "near-dup" lies inside the session and "near"
  // after it makes no difference.
  const UsageEntry* hit = pick_by_containment(ptrs(v), "2026-08-10T10:00:00Z",
                                        std::string_view("2026-08-10T10:02:00Z"), 120);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->id, "near");  // 10 s away; the later equal tie does not replace it
}

TEST(Containment, GraceOnlyWidensTheIntersection) {
  // The first two miss the session by 121 s each: 09:57:59 against the start at 10:00:00, and
  // 10:04:01 against the end at 10:02:00. A grace of 120 therefore reaches neither and 130 reaches
  // both. The last two have no usable time and cannot overlap.
  UsageEntries v = {entry("before", "2026-08-10T09:00:00Z", "2026-08-10T09:57:59Z"),
                         entry("after", "2026-08-10T10:04:01Z", "2026-08-10T10:30:00Z"),
                         entry("undated", nullptr, nullptr),
                         entry("bad", nullptr, "noon")};
  EXPECT_EQ(pick_by_containment(ptrs(v), "2026-08-10T10:00:00Z",
                                std::string_view("2026-08-10T10:02:00Z"), 120),
            nullptr);
  const UsageEntry* edge = pick_by_containment(ptrs(v), "2026-08-10T10:00:00Z",
                                         std::string_view("2026-08-10T10:02:00Z"), 130);
  ASSERT_NE(edge, nullptr);
  // Both only graze the window (containment 0): the last activity nearer the
  // session's end wins (241 s against 1680 s).
  EXPECT_EQ(edge->id, "before");
  // An open session (no end) is a point at its start.
  const UsageEntry* open = pick_by_containment(ptrs(v), "2026-08-10T09:59:00Z", std::nullopt, 120);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->id, "before");
}

TEST(NormalizeRepoPath, KeysFollowThePlatform) {
  // With the flag set, colon, backslash and underscore each become a dash, which is why the drive
  // gives two in a row.
  EXPECT_EQ(normalize_repo_path("C:\\Users\\me\\my_proj", true), "C--Users-me-my-proj");
  EXPECT_EQ(normalize_repo_path("/home/me/my_proj", false), "-home-me-my-proj");
  // Without the flag, colon and backslash are ordinary characters in a name and stay.
  EXPECT_EQ(normalize_repo_path("/home/me/a:b\\c", false), "-home-me-a:b\\c");
  // A key passes through unchanged, so a folder and a key can be compared by normalizing both.
  EXPECT_EQ(normalize_repo_path("C--Users-me-proj", true), "C--Users-me-proj");
}

// The test framework builds a new fixture object for each test, so a setting changed in one, such
// as is_windows, does not carry over to the next.
class Resolve : public ::testing::Test {
 protected:
  Settings settings = test::temp_settings();
};

TEST_F(Resolve, ProjectFilterComparesKeysOnWindows) {
  settings.is_windows = true;
  const char* t = "2026-08-10T10:01:00Z";
  // Both entries have the same last activity, so time cannot separate them and the project path
  // has to decide.
  UsageEntries v = {entry("other", nullptr, t, "C--Users-me-other"),
                         entry("key", nullptr, t, "C--Users-me-proj")};
  SessionRow s = session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z", "C:\\Users\\me\\proj");
  auto r = resolve_session_usage(settings, v, s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "matched");
  EXPECT_EQ(test::record_json(r->second)["enrichment_external_id"], "key");

  // Here the match is given as a plain folder instead of a key, next to an entry with no project
  // that lies 58 minutes past the session's end.
  UsageEntries folder = {entry("other", nullptr, t, "C--Users-me-other"),
                              entry("folder", nullptr, t, "C:\\Users\\me\\proj"),
                              entry("none", nullptr, "2026-08-10T11:00:00Z")};
  r = resolve_session_usage(settings, folder, s);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::record_json(r->second)["enrichment_external_id"], "folder");

  // Only another project's entry: nothing, even though it overlaps.
  EXPECT_FALSE(resolve_session_usage(settings, {entry("other", nullptr, t, "C--Users-me-other")}, s));
}

TEST_F(Resolve, RootOrEmptyRepoMeansNoProjectFilter) {
  // The key belongs to another place, so this entry can be matched only when no project filter
  // applies.
  UsageEntries v = {entry("x", nullptr, "2026-08-10T10:01:00Z", "-somewhere-else")};
  for (const char* repo : {"/", ""}) {
    auto r = resolve_session_usage(settings, v, session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z", repo));
    ASSERT_TRUE(r) << repo;
    EXPECT_EQ(test::record_json(r->second)["enrichment_external_id"], "x");
  }
}

TEST_F(Resolve, ClaimedEntriesAreNeverOffered) {
  UsageEntries v = {entry("mine", "2026-08-10T10:00:10Z", "2026-08-10T10:01:00Z"),
                         entry("far", nullptr, "2026-08-10T15:00:00Z")};
  SessionRow s = session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z");
  std::set<std::string> claimed = {"mine"};
  ResolveOptions opts;
  // The options hold a pointer to the set, so it must outlive the calls that use them.
  opts.claimed = &claimed;
  EXPECT_FALSE(resolve_session_usage(settings, v, s, opts));  // the other does not overlap
  // A resume id cannot reach a claimed entry either.
  SessionRow resumed = session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z", nullptr, "claude --resume mine");
  EXPECT_FALSE(resolve_session_usage(settings, v, resumed, opts));
  // Entries without an id stay.
  UsageEntries anon = {test::usage_entry({{"lastActivity", "2026-08-10T10:01:00Z"}, {"totalTokens", 3}})};
  // Claims are held by id, so an entry without one cannot be among them.
  auto r = resolve_session_usage(settings, anon, s, opts);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::record_json(r->second)["tokens_total"], 3);
}

TEST_F(Resolve, ResumeIdBeatsContainment) {
  // By time alone "inside" would win: it lies wholly within the session, while "resumed" has about
  // one of its 1561 minutes there.
  UsageEntries v = {entry("inside", "2026-08-10T10:00:10Z", "2026-08-10T10:01:00Z"),
                         entry("resumed", "2026-08-09T08:00:00Z", "2026-08-10T10:01:00Z")};
  auto r = resolve_session_usage(settings, v,
                                 session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z", nullptr, "claude --resume resumed"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "matched");
  EXPECT_EQ(test::record_json(r->second)["enrichment_external_id"], "resumed");
}

TEST_F(Resolve, SingleUndatableCandidateIsApproximate) {
  SessionRow s = session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z");
  auto one = resolve_session_usage(settings, {entry("u", nullptr, nullptr)}, s);
  ASSERT_TRUE(one);
  // With no time to compare, the match rests on there being a single candidate, and the label
  // tells the caller so.
  EXPECT_EQ(one->first, "approximate_daily");
  EXPECT_FALSE(resolve_session_usage(settings, {entry("u", nullptr, nullptr), entry("v", nullptr, nullptr)}, s));
  // The dated entry does not overlap, yet it still counts as a second candidate, so the undated
  // one is not taken by default.
  EXPECT_FALSE(resolve_session_usage(settings, {entry("u", nullptr, nullptr), entry("d", nullptr, "2026-08-10T20:00:00Z")}, s));
  EXPECT_FALSE(resolve_session_usage(settings, {}, s));
}

TEST_F(Resolve, FreshFilterNarrowsBeforeMatching) {
  UsageEntries v = {entry("stale", "2026-08-10T10:00:10Z", "2026-08-10T10:01:00Z"),
                         entry("fresh", "2026-08-10T09:00:00Z", "2026-08-10T10:01:30Z")};
  ResolveOptions opts;
  // The filter receives the entries and returns a new list; matching then sees just that list.
  // Without it "stale" would win, being wholly inside the session, against 1.5 of 61.5 minutes for
  // "fresh".
  opts.prefer_fresh = [](const UsageEntries& in) {
    UsageEntries out;
    for (const auto& e : in) if (e.id == "fresh") out.push_back(e);
    return out;
  };
  auto r = resolve_session_usage(settings, v, session("2026-08-10T10:00:00Z", "2026-08-10T10:02:00Z"), opts);
  ASSERT_TRUE(r);
  EXPECT_EQ(test::record_json(r->second)["enrichment_external_id"], "fresh");
}

}  // namespace
}  // namespace tavrolin::figures
