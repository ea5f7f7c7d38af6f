/*
 * Checks how a log timestamp becomes a local calendar date, and how Claude conversations that
 * share replies are grouped under one id. The date tests call the converter directly, then once
 * through the Claude log reader, so both have to agree on the zone. The group tests write small
 * logs into a temporary home and compare the resulting map from id to group.
 */
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "support/zone_scope.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::claude_line;
using test::LogHome;
using test::write_file;

TEST(LocalDate, OffsetsAndBadText) {
  EXPECT_EQ(timestamp_local_date("2026-03-10"), "2026-03-10");
  EXPECT_EQ(timestamp_local_date("2026-03-10T23:30:00"), "2026-03-10");  // no offset: local already
  // Text that is empty, wordy or out of range gives no date; month 13 and hour 25 are rejected
  // rather than rolled over.
  for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-03-10T25:00:00Z", "2026-03-10Tx"})
    EXPECT_FALSE(timestamp_local_date(bad)) << bad;
  EXPECT_FALSE(timestamp_local_date(util::Json(5)));
  EXPECT_FALSE(timestamp_local_date(util::Json()));
  EXPECT_EQ(timestamp_local_date(util::Json("2026-03-10")), "2026-03-10");
}

TEST(LocalDate, EastOfUtc) {
  // A POSIX zone string counts hours west of UTC, so this one lies two hours east: 23:30Z becomes
  // 01:30 on the 11th.
  TAVROLIN_IN_ZONE("UTC-2");
  EXPECT_EQ(timestamp_local_date("2026-03-10T23:30:00Z"), "2026-03-11");
  EXPECT_EQ(timestamp_local_date("2026-03-10T23:30:00.123456+00:00"), "2026-03-11");
  // 01:30 at +05:30 is 20:00Z on the 10th, which is 22:00 local.
  EXPECT_EQ(timestamp_local_date("2026-03-11T01:30:00+05:30"), "2026-03-10");
}

TEST(LocalDate, WestOfUtc) {
  TAVROLIN_IN_ZONE("UTC+5");
  EXPECT_EQ(timestamp_local_date("2026-03-10T23:30:00Z"), "2026-03-10");
  EXPECT_EQ(timestamp_local_date("2026-03-11T03:30:00Z"), "2026-03-10");
}

TEST(LocalDate, RecordsAreDatedInTheLocalZone) {
  TAVROLIN_IN_ZONE("UTC-2");
  LogHome home;
  write_file(home.claude() / "p" / "c.jsonl", claude_line("2026-03-10T23:30:00.000Z", "m", "r", "x", 1, 1));
  auto r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].date, "2026-03-11");
}

std::string reply(const std::string& n) {
  return claude_line("2026-03-10T12:00:00Z", "msg_" + n, "req_" + n, "claude-sonnet-4", 1, 1);
}

TEST(ChainGroups, IdsSharingAReplyJoinTheSmallestIdsGroup) {
  LogHome home;
  auto p = home.claude() / "p";
  write_file(p / "A.jsonl", reply("1") + reply("2"));
  write_file(p / "B.jsonl", reply("2") + reply("3"));
  write_file(p / "C.jsonl", reply("3") + reply("4"));  // shares only with B
  write_file(p / "D.jsonl", reply("9"));
  // A and C have no reply in common; C reaches A through B. E has no log and still gets an entry,
  // and the order of the ids passed in does not matter.
  std::map<std::string, std::string> expected{{"A", "A"}, {"B", "A"}, {"C", "A"}, {"D", "D"}, {"E", "E"}};
  EXPECT_EQ(chain_groups(home.settings, "claude", {"C", "E", "B", "D", "A"}), expected);

  // C shares with A and with B, while A and B share nothing: C joins A, B stays alone.
  write_file(p / "A.jsonl", reply("1"));
  write_file(p / "B.jsonl", reply("2"));
  write_file(p / "C.jsonl", reply("2") + reply("1"));
  expected = {{"A", "A"}, {"B", "B"}, {"C", "A"}};
  EXPECT_EQ(chain_groups(home.settings, "claude", {"A", "B", "C"}), expected);

  // Other slugs, no slug, or a single id: every id is its own group.
  expected = {{"A", "A"}, {"B", "B"}, {"C", "C"}};
  EXPECT_EQ(chain_groups(home.settings, "codex", {"A", "B", "C"}), expected);
  EXPECT_EQ(chain_groups(home.settings, std::nullopt, {"A", "B", "C"}), expected);
  EXPECT_EQ(chain_groups(home.settings, "claude", {"C"}), (std::map<std::string, std::string>{{"C", "C"}}));
}

TEST(ChainGroups, SyntheticRepliesAndIdlessKeysStillLink) {
  LogHome home;
  auto p = home.claude() / "p";
  write_file(p / "x1.jsonl", claude_line("2026-03-10T12:00:00Z", "m", "r", "<synthetic>", 0, 0));
  // Both logs carry the same message and request ids, so neither the model name nor the zero
  // tokens may break the link.
  write_file(p / "x2.jsonl", claude_line("2026-03-10T12:00:00Z", "m", "r", "<synthetic>", 0, 0));
  EXPECT_EQ(chain_groups(home.settings, "claude", {"x2", "x1"}).at("x2"), "x1");
}

}  // namespace
}  // namespace tavrolin::logs
