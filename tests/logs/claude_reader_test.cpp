#include <gtest/gtest.h>

#include <algorithm>

#include "logs/logs_support.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::claude_line;
using test::LogHome;
using test::write_file;

const char* kDay = "2026-03-10T12:00:00.000Z";

TEST(ClaudeRecords, RepeatedReplyLinesAndSubagentCopiesCountOnce) {
  LogHome home;
  std::string main = claude_line(kDay, "msg_1", "req_1", "claude-sonnet-4", 10, 5) +
                     claude_line(kDay, "msg_1", "req_1", "claude-sonnet-4", 10, 5) +
                     claude_line(kDay, "msg_1", "req_1", "claude-sonnet-4", 10, 5) +
                     claude_line(kDay, "msg_2", "req_2", "claude-sonnet-4", 7, 3);
  write_file(home.claude() / "-home-me-proj" / "conv.jsonl", main);
  // The subagent log repeats reply 2 and adds one of its own.
  write_file(home.claude() / "-home-me-proj" / "conv" / "subagents" / "agent-a.jsonl",
             claude_line(kDay, "msg_2", "req_2", "claude-sonnet-4", 7, 3) +
                 claude_line(kDay, "msg_3", "req_3", "claude-haiku-4", 1, 1));
  // Another conversation in another project is not read.
  write_file(home.claude() / "-other" / "conv2.jsonl", claude_line(kDay, "m9", "r9", "x", 100, 100));

  auto records = claude_records(home.settings, "conv");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (Record{"2026-03-10", "claude-sonnet-4", {10, 5, 0, 0, 0}}));
  EXPECT_EQ(records[1].tokens.input, 7);
  EXPECT_EQ(records[2].model, "claude-haiku-4");
}

// A reply streamed over several lines: the early copies hold a placeholder
// output count, the last one the reply's figures, as the tool writes them.
TEST(ClaudeRecords, AStreamedReplyCountsOnceWithItsLastCopy) {
  LogHome home;
  const std::string creation = "\"cache_creation_input_tokens\":469,\"cache_creation\":{\"ephemeral_5m_input_tokens\":469,"
                               "\"ephemeral_1h_input_tokens\":0}";
  auto copy = [&](const std::string& ts, const std::string& msg, int out) {
    return claude_line(ts, msg, "req_" + msg, "claude-opus-4-5", 8, out, 78296, creation);
  };
  const std::string summary = "{\"type\":\"summary\",\"summary\":\"Fix the build\",\"leafUuid\":\"u9\"}";
  std::string run_together = copy("2026-03-10T12:00:01.000Z", "msg_a", 50);
  run_together.pop_back();  // two objects on one line: a malformed line
  write_file(home.claude() / "-home-me-proj" / "conv.jsonl",
             copy("2026-03-10T12:00:00.000Z", "msg_a", 4) + copy("2026-03-10T12:00:00.500Z", "msg_a", 4) +
                 run_together + summary + "\n" +
                 "{\"type\":\"file-history-snapshot\",\"messageId\":\"x\",\"snapshot\":{}}\n" +
                 copy("2026-03-10T12:00:02.000Z", "msg_b", 3) +  // another reply in between
                 // the last copy of reply a, a day later (the next date in every time zone)
                 copy("2026-03-11T12:00:00.000Z", "msg_a", 67) + copy("2026-03-10T12:00:03.000Z", "msg_b", 120));
  auto r = claude_records(home.settings, "conv");
  ASSERT_EQ(r.size(), 2u);
  // In order of first sighting, with the date and figures of the last copy.
  EXPECT_EQ(r[0], (Record{"2026-03-11", "claude-opus-4-5", {8, 67, 78296, 0, 469}}));
  EXPECT_EQ(r[1], (Record{"2026-03-10", "claude-opus-4-5", {8, 120, 78296, 0, 469}}));

  // A later copy in a subagent log of the conversation is the reply's last.
  write_file(home.claude() / "-home-me-proj" / "conv" / "subagents" / "agent-a.jsonl",
             copy("2026-03-10T12:00:04.000Z", "msg_b", 121));
  r = claude_records(home.settings, "conv");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].tokens.output, 121);
  // A malformed line between two copies neither hides the later one nor makes it new.
  write_file(home.claude() / "p2" / "c.jsonl",
             copy("2026-03-10T12:00:00.000Z", "msg_c", 1) + "{\"type\":\"assistant\",\"message\":{\"id\"\n" +
                 copy("2026-03-10T12:00:01.000Z", "msg_c", 9));
  r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tokens.output, 9);
}

TEST(ClaudeRecords, CacheWriteLifetimes) {
  LogHome home;
  auto dir = home.claude() / "p";
  write_file(dir / "c.jsonl",
             // only a one-hour figure in cache_creation: the flat figure is ignored
             claude_line(kDay, "m1", "r1", "m", 1, 1, 0,
                         "\"cache_creation_input_tokens\":999,\"cache_creation\":{\"ephemeral_1h_input_tokens\":40}") +
                 // no cache_creation: all of the flat figure is five-minute writes
                 claude_line(kDay, "m2", "r2", "m", 1, 1, 3, "\"cache_creation_input_tokens\":25") +
                 // an empty cache_creation object counts as absent
                 claude_line(kDay, "m3", "r3", "m", 1, 1, 0,
                             "\"cache_creation_input_tokens\":8,\"cache_creation\":{}") +
                 claude_line(kDay, "m4", "r4", "m", 1, 1, 0,
                             "\"cache_creation\":{\"ephemeral_5m_input_tokens\":6,\"ephemeral_1h_input_tokens\":2}"));
  auto r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].tokens, (TokenCounts{1, 1, 0, 40, 0}));
  EXPECT_EQ(r[1].tokens, (TokenCounts{1, 1, 3, 0, 25}));
  EXPECT_EQ(r[2].tokens, (TokenCounts{1, 1, 0, 0, 8}));
  EXPECT_EQ(r[3].tokens, (TokenCounts{1, 1, 0, 2, 6}));
}

TEST(ClaudeRecords, SyntheticAndUndatedRepliesGiveNoRecordButKeepTheirKeys) {
  LogHome home;
  write_file(home.claude() / "p" / "c.jsonl",
             claude_line(kDay, "m1", "r1", "<synthetic>", 0, 0) +
                 // no timestamp at all
                 "{\"requestId\":\"r2\",\"message\":{\"id\":\"m2\",\"model\":\"m\",\"usage\":{\"input_tokens\":5}}}\n" +
                 // an empty usage object is no reply
                 "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"requestId\":\"r3\",\"message\":{\"id\":\"m3\",\"usage\":{}}}\n" +
                 claude_line(kDay, "m4", "r4", "m", 2, 2));
  auto r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tokens.input, 2);
  std::vector<ReplyKey> expected{{"m1", "r1"}, {"m2", "r2"}, {"m4", "r4"}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reply_keys(home.settings, "c"), expected);
}

TEST(ClaudeRecords, LinesWithoutIdsAreNeverDeduplicated) {
  LogHome home;
  std::string line =
      "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"message\":{\"model\":\"m\",\"usage\":{\"input_tokens\":5}}}\n";
  // only a request id: deduplicated by it
  std::string half =
      "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"requestId\":\"r\",\"message\":{\"usage\":{\"output_tokens\":1}}}\n";
  write_file(home.claude() / "p" / "c.jsonl", line + line + half + half);
  auto r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].model, "");
}

TEST(ClaudeRecords, AnyJsonSpacingLineEndsAndBom) {
  LogHome home;
  write_file(home.claude() / "p" / "c.jsonl",
             "\xEF\xBB\xBF{ \"timestamp\" : \"2026-03-10T12:00:00Z\" , \"requestId\": \"r1\",\r\n"
             "\"x\":1}\r\n"  // a record split over two lines is two bad lines
             "  { \"timestamp\" : \"2026-03-10T12:00:00Z\" , \"requestId\" : \"r1\" , \"message\" : { \"id\" : "
             "\"m1\" , \"model\" : \"claude-opus-4\" , \"usage\" : { \"input_tokens\" : 3 , \"output_tokens\" : "
             "4 } } }  \r\n"
             "\n\n"
             "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"requestId\":\"r2\",\"message\":{\"id\":\"m\\u0032\","
             "\"model\":\"caf\\u00e9\",\"usage\":{\"input_tokens\":1}}}");  // no final newline
  auto r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], (Record{"2026-03-10", "claude-opus-4", {3, 4, 0, 0, 0}}));
  EXPECT_EQ(r[1].model, "caf\xC3\xA9");
  const auto keys = reply_keys(home.settings, "c");
  EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), ReplyKey{"m2", "r2"}));
}

TEST(ClaudeRecords, UnsafeIdsReadNothing) {
  LogHome home;
  // Files an unsafe id could reach.
  write_file(home.claude() / "p" / "secret.jsonl", claude_line(kDay, "m", "r", "m", 1, 1));
  write_file(home.claude() / "p" / "sub" / "x.jsonl", claude_line(kDay, "m", "r", "m", 1, 1));
  write_file(home.dir.path() / "outside.jsonl", claude_line(kDay, "m", "r", "m", 1, 1));
  write_file(home.claude() / "p" / "subagents" / "a.jsonl", claude_line(kDay, "m", "r", "m", 1, 1));
  ASSERT_EQ(claude_records(home.settings, "secret").size(), 1u);
  const std::string outside = (home.dir.path() / "outside").string();
  for (std::string id : {std::string("../../outside"), std::string("../p/secret"), std::string("sub/x"),
                         std::string("sub\\x"), outside, std::string("secret\0x", 8), std::string("C:secret"),
                         std::string(".."), std::string(".")}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(claude_records(home.settings, id).empty());
    EXPECT_TRUE(reply_keys(home.settings, id).empty());
    EXPECT_TRUE(claude_log_files(home.settings, id).empty());
  }
}

TEST(ClaudeRecords, MissingRootGivesNothing) {
  LogHome home;
  EXPECT_TRUE(claude_records(home.settings, "c").empty());
  Settings none;
  EXPECT_TRUE(claude_records(none, "c").empty());
}

}  // namespace
}  // namespace tavrolin::logs
