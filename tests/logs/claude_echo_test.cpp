// Subagent replies echoed into a Claude parent log inside "progress" lines:
// read apart from the conversation's own replies, once each, and not at all
// when the subagent's own log holds the same reply.
#include <gtest/gtest.h>

#include "logs/logs_support.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::LogHome;
using test::write_file;

std::string reply(const std::string& msg, const std::string& ts, int out) {
  return R"({"type":"assistant","timestamp":")" + ts + R"(","requestId":"req_)" + msg +
         R"(","message":{"id":")" + msg + R"(","model":"claude-opus-4-6","usage":{"input_tokens":10,"output_tokens":)" +
         std::to_string(out) + "}}}\n";
}

std::string echo(const std::string& msg, const std::string& ts, int out) {
  return R"({"type":"progress","data":{"message":{"type":"assistant","timestamp":")" + ts +
         R"(","message":{"model":"claude-haiku-4-5-20251001","id":")" + msg +
         R"(","content":[{"type":"text","text":"x"}],"usage":{"input_tokens":5,"output_tokens":)" + std::to_string(out) +
         R"(}},"requestId":"req_)" + msg + R"("},"type":"agent_progress"},"timestamp":")" + ts + "\"}\n";
}

TEST(ClaudeEchoes, ReadApartOnceEachAndNotWhenTheSubagentLogHoldsThem) {
  for (const bool cached : {false, true}) {
    LogHome home;
    LogCache cache;
    LogCache* c = cached ? &cache : nullptr;
    write_file(home.claude() / "p" / "c.jsonl", reply("m1", "2026-03-10T10:00:00Z", 7) +
                                                     echo("s1", "2026-03-10T10:00:05Z", 1) +
                                                     echo("s1", "2026-03-10T10:00:06Z", 30) +  // its last copy
                                                     echo("s2", "2026-03-10T10:00:07Z", 4) +
                                                     reply("m2", "2026-03-10T10:01:00Z", 9));
    // The subagent's own log holds s2: counted there (as a reply of the conversation), not as an echo.
    write_file(home.claude() / "p" / "c" / "subagents" / "agent-a.jsonl", reply("s2", "2026-03-10T10:00:07Z", 4));

    const auto own = claude_records(home.settings, "c", c);
    ASSERT_EQ(own.size(), 3u) << cached;
    EXPECT_EQ(own[0].tokens.output, 7);
    EXPECT_EQ(own[1].tokens.output, 9);
    const auto echoed = claude_nested_records(home.settings, "c", c);
    ASSERT_EQ(echoed.size(), 1u) << cached;
    EXPECT_EQ(echoed[0].model, "claude-haiku-4-5-20251001");
    EXPECT_EQ(echoed[0].tokens.output, 30);
    EXPECT_EQ(echoed[0].tokens.input, 5);
    EXPECT_EQ(echoed[0].date, "2026-03-10");
    EXPECT_EQ(reply_keys(home.settings, "c", c).size(), 3u);
  }
}

}  // namespace
}  // namespace tavrolin::logs
