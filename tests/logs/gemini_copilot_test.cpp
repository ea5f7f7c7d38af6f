/*
 * Feeds hand-written Gemini and Copilot logs to their readers and checks which messages become
 * usage records and with what figures. A Gemini file is tied to a session by the sessionId inside
 * it, while a Copilot log is found by the folder named after the id. The cases turn on competing
 * sources for the same session or request: two files, repeated messages, a second header or a
 * later model.
 */
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::LogHome;
using test::write_file;

// Builds one Gemini message without a trailing newline, so it fits both a line log and a messages
// array. The input figure includes the cached tokens.
std::string gmsg(const std::string& id, const std::string& ts, int in, int cached, int out, int thoughts) {
  return "{\"id\":\"" + id + "\",\"timestamp\":\"" + ts + "\",\"type\":\"gemini\",\"content\":\"secret text\","
         "\"model\":\"gemini-2.5-pro\",\"tokens\":{\"input\":" + std::to_string(in) + ",\"output\":" +
         std::to_string(out) + ",\"cached\":" + std::to_string(cached) + ",\"thoughts\":" +
         std::to_string(thoughts) + ",\"tool\":0,\"total\":1}}";
}

TEST(GeminiMessages, WholeFileBeforeLineShapeAndTokens) {
  LogHome home;
  auto chats = home.gemini() / "hash1" / "chats";
  // Both files claim session g1. The whole-file JSON wins, so message x must not show up in the
  // records.
  write_file(chats / "session-a.jsonl",
             "{\"sessionId\":\"g1\"}\n" + gmsg("x", "2026-03-10T12:00:00Z", 1, 0, 1, 0) + "\n");
  write_file(chats / "session-b.json",
             "{\n  \"sessionId\": \"g1\",\n  \"messages\": [\n    " + gmsg("m1", "2026-03-10T12:05:00Z", 500, 100, 40, 10) +
                 ",\n    {\"id\":\"u1\",\"timestamp\":\"2026-03-10T11:00:00Z\",\"type\":\"user\"},\n    7\n  ]\n}\n");
  auto r = gemini_records(home.settings, "g1");
  ASSERT_EQ(r.size(), 1u);
  // Thoughts are billed like output but kept apart, as the usage tool reports them.
  EXPECT_EQ(r[0], (Record{"2026-03-10", "gemini-2.5-pro", {400, 40, 100, 0, 0, 10}}));
  auto bounds = gemini_activity_bounds(home.settings, "g1");
  ASSERT_TRUE(bounds);
  // The user message has no tokens and so yields no record, but its time still widens the bounds.
  // The bare 7 in the array is passed over.
  EXPECT_EQ(bounds->first, "2026-03-10T11:00:00Z");
  EXPECT_EQ(bounds->second, "2026-03-10T12:05:00Z");
  // Only metadata is kept of a message.
  for (const auto& m : detail::gemini_messages(home.settings, "g1")) EXPECT_FALSE(m.contains("content"));
  EXPECT_FALSE(gemini_activity_bounds(home.settings, "nobody"));
}

TEST(GeminiMessages, RewriteLinesCountAMessageOnceWithItsFirstFigures) {
  LogHome home;
  auto chats = home.gemini() / "h" / "chats";
  write_file(chats / "session-1.jsonl",
             gmsg("early", "2026-03-10T10:00:00Z", 9, 0, 9, 0) + "\n" +  // before the header: skipped
                 "{\"sessionId\":\"g2\",\"projectHash\":\"h\"}\n" + gmsg("m1", "2026-03-10T12:00:00Z", 10, 0, 1, 0) +
                 "\n{\"$set\":{\"messages\":[" + gmsg("m1", "2026-03-10T12:00:00Z", 99, 0, 99, 0) + "," +
                 gmsg("m2", "2026-03-10T12:10:00Z", 20, 5, 2, 1) + "]}}\n" +
                 "{\"sessionId\":\"g2\"}\n" +  // the same header again changes nothing
                 gmsg("m3", "2026-03-10T12:20:00Z", 30, 0, 3, 0) + "\n");
  auto r = gemini_records(home.settings, "g2");
  ASSERT_EQ(r.size(), 3u);
  // m1 keeps the 10 and 1 of its first line; the 99s in the later rewrite are ignored. m2 first
  // appears inside that rewrite and counts from there, with 20 - 5 = 15 as input.
  EXPECT_EQ(r[0].tokens, (TokenCounts{10, 1, 0, 0, 0}));
  EXPECT_EQ(r[1].tokens, (TokenCounts{15, 2, 5, 0, 0, 1}));
  EXPECT_EQ(r[2].tokens.input, 30);
}

TEST(GeminiMessages, SecondHeaderWithAnotherIdDropsTheFile) {
  LogHome home;
  auto chats = home.gemini() / "h" / "chats";
  write_file(chats / "session-1.jsonl", "{\"sessionId\":\"g3\"}\n" + gmsg("m1", "2026-03-10T12:00:00Z", 10, 0, 1, 0) +
                                            "\n{\"sessionId\":\"other\"}\n");
  write_file(chats / "session-2.jsonl", "{\"sessionId\":\"g3\"}\n" + gmsg("m9", "2026-03-10T12:00:00Z", 7, 0, 1, 0) + "\n");
  auto r = gemini_records(home.settings, "g3");
  // The conflicting header discards session-1 as a whole, including m1, which came before it.
  // Session-2 is unaffected and supplies the 7.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tokens.input, 7);
  EXPECT_TRUE(gemini_records(home.settings, "other").empty());
}

TEST(CopilotRecords, OneRecordPerRequestWithTheModelOfTheStart) {
  LogHome home;
  write_file(home.copilot() / "c1" / "events.jsonl",
             "{\"type\":\"session.start\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"data\":{\"sessionId\":\"c1\"},"
             "\"selectedModel\":\"gpt-5\"}\n"
             "{\"type\":\"session.start\",\"data\":{\"selectedModel\":\"ignored-later\"}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:01:00Z\",\"data\":{\"content\":\"x\","
             "\"outputTokens\":12,\"requestId\":\"q1\"}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:01:05Z\",\"data\":{\"outputTokens\":30,"
             "\"requestId\":\"q1\"}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:02:00Z\",\"data\":{\"outputTokens\":4}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:02:00Z\",\"data\":{\"outputTokens\":4}}\n"
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:03:00Z\",\"data\":{\"outputTokens\":\"5\"}}\n"
             "{\"type\":\"assistant.message\",\"data\":{\"outputTokens\":5}}\n");
  auto r = copilot_records(home.settings, "c1");
  // The two q1 lines make one record with the first figure, 12 and not 30. The two identical lines
  // without a requestId count separately. The output given as a string and the message without a
  // timestamp give nothing.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0], (Record{"2026-03-10", "gpt-5", {0, 12, 0, 0, 0}}));
  EXPECT_EQ(r[1].tokens.output, 4);
  EXPECT_EQ(r[2].tokens.output, 4);
  // An id that is empty or holds a slash finds no records, even though "c1/.." would resolve to an
  // existing folder.
  for (std::string id : {"../c1", "c1/..", "a/b", ""}) EXPECT_TRUE(copilot_records(home.settings, id).empty());
}

}  // namespace
}  // namespace tavrolin::logs
