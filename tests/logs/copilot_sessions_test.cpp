// Copilot sessions as versions 1.0.77 and 1.0.78 write them: figures in the
// cumulative shutdown and checkpoint records, read by both Copilot readers
// (the usage entry and the day slicer's records).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logs/logs_support.h"
#include "support/zone_scope.h"
#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/logs/copilot_events.h"
#include "tavrolin/logs/copilot_usage.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {

using records::TokenCounts;
using records::TokenFigure;
using records::UsageEntry;

namespace {

using test::append_file;
using test::LogHome;
using test::write_file;

// One event line in the writer's own shape: type, data, id, timestamp, parentId.
std::string line(const std::string& type, const std::string& data, const std::string& ts) {
  // Static, so event ids stay distinct across all files a test run writes. The data argument goes
  // in unquoted and must itself be valid JSON.
  static int n = 0;
  return "{\"type\":\"" + type + "\",\"data\":" + data + ",\"id\":\"e" + std::to_string(++n) +
         "\",\"timestamp\":\"" + ts + "\",\"parentId\":null}\n";
}

// Names no model, so a test that expects one must get it from a later event. The cwd goes into the
// JSON unescaped, which is why the tests use paths without backslashes.
std::string start(const std::string& ts, const std::string& cwd) {
  return line("session.start",
              "{\"sessionId\":\"s\",\"version\":1,\"producer\":\"copilot-agent\",\"copilotVersion\":\"1.0.78\","
              "\"startTime\":\"" + ts + "\",\"contextTier\":null,\"context\":{\"cwd\":\"" + cwd +
                  "\",\"gitRoot\":\"" + cwd + "\",\"branch\":\"main\"},\"alreadyInUse\":false}",
              ts);
}

std::string model_change(const std::string& ts, const std::string& model) {
  return line("session.model_change", "{\"contextTier\":null,\"newModel\":\"" + model + "\",\"reasoningEffort\":null}",
              ts);
}

// The typed text holds the words "session.shutdown" and "modelMetrics" on purpose: a reader that
// searched the raw line instead of looking at the event's type would take this message for a
// shutdown.
std::string user_message(const std::string& ts) {
  return line("user.message", "{\"content\":\"session.shutdown \\\"modelMetrics\\\" typed text\",\"attachments\":[]}",
              ts);
}

// An empty request_id leaves the field out altogether, which is not the same as an id that is an
// empty string. The id matters because repeated messages of one request are told apart by it.
std::string message(const std::string& ts, const std::string& model, int output, const std::string& request_id = "") {
  std::string data = "{\"messageId\":\"m\",\"model\":\"" + model +
                     "\",\"content\":\"secret reply\",\"toolRequests\":[],\"turnId\":\"0\","
                     "\"reasoningText\":\"secret thoughts\",\"outputTokens\":" + std::to_string(output);
  if (!request_id.empty()) data += ",\"requestId\":\"" + request_id + "\"";
  return line("assistant.message", data + ",\"apiCallId\":\"a\"}", ts);
}

// Like the shutdown's, the premium figure is the session's total so far, not what was added since
// the last checkpoint. It is passed as text and lands in the JSON as a bare number. The models
// appear only as cache entries, with no token counts beside them.
std::string checkpoint(const std::string& ts, const std::string& premium, const std::vector<std::string>& models) {
  std::string cache;
  for (const auto& m : models) {
    if (!cache.empty()) cache += ",";
    cache += "{\"modelId\":\"" + m + "\",\"cacheExpiresAt\":\"" + ts + "\",\"cacheTtlSeconds\":300}";
  }
  return line("session.usage_checkpoint",
              "{\"totalNanoAiu\":1593750000,\"totalPremiumRequests\":" + premium + ",\"modelCacheState\":[" + cache + "]}",
              ts);
}

// One model's cumulative figures. The input count includes cache_read and cache_write, so fresh
// input is what remains after subtracting both. The cost is text so that "0.33" reaches the JSON
// exactly as written, where std::to_string on a double would give 0.330000.
struct Metric {
  std::string model;
  int requests;
  std::string cost;
  int input, output, cache_read, cache_write, reasoning;
};

// Builds modelMetrics in the order of the vector; an empty vector gives an empty object. The
// currentModel "x" has no metrics of its own, and the tests that compare model names expect it not
// to turn up among them.
std::string shutdown(const std::string& ts, const std::string& premium, const std::vector<Metric>& metrics) {
  std::string m;
  for (const auto& x : metrics) {
    if (!m.empty()) m += ",";
    m += "\"" + x.model + "\":{\"requests\":{\"count\":" + std::to_string(x.requests) + ",\"cost\":" + x.cost +
         "},\"usage\":{\"inputTokens\":" + std::to_string(x.input) + ",\"outputTokens\":" + std::to_string(x.output) +
         ",\"cacheReadTokens\":" + std::to_string(x.cache_read) + ",\"cacheWriteTokens\":" +
         std::to_string(x.cache_write) + ",\"reasoningTokens\":" + std::to_string(x.reasoning) +
         "},\"totalNanoAiu\":0,\"tokenDetails\":{\"input\":{\"tokenCount\":" +
         std::to_string(x.input - x.cache_read - x.cache_write) + "}}}";
  }
  return line("session.shutdown",
              "{\"shutdownType\":\"routine\",\"totalPremiumRequests\":" + premium +
                  ",\"totalNanoAiu\":0,\"totalApiDurationMs\":1939,\"codeChanges\":{\"linesAdded\":0,"
                  "\"filesModified\":[]},\"modelMetrics\":{" + m + "},\"currentModel\":\"x\",\"currentTokens\":10914}",
              ts);
}

std::string resume(const std::string& ts, const std::string& cwd) {
  return line("session.resume",
              "{\"resumeTime\":\"" + ts + "\",\"eventCount\":11,\"selectedModel\":\"auto\",\"context\":{\"cwd\":\"" +
                  cwd + "\"}}",
              ts);
}

// Gives each test its own log home and both ways of reading it: entry() for the usage entry of one
// conversation folder, lifetime() for the sum over the day slicer's records. Comparing the two
// shows whether the readers agree on the same file.
class CopilotSessions : public ::testing::Test {
 protected:
  LogHome home;
  void write(const std::string& id, const std::string& text) { write_file(home.copilot() / id / "events.jsonl", text); }
  // A missing entry fails the test but does not stop it: value_or then supplies an empty entry, so
  // the later checks still run without touching an empty optional.
  UsageEntry entry(const std::string& id) {
    auto e = copilot::detail::read_conversation_folder(home.copilot() / id);
    EXPECT_TRUE(e.has_value()) << id;
    return e.value_or(UsageEntry{});
  }
  // Adds up the records of all days, so a figure counted in two records shows up as too large a
  // sum. Tokens written to the cache are expected in cache_write_5m.
  TokenCounts lifetime(const std::string& id) {
    TokenCounts all;
    for (const Record& r : copilot_records(home.settings, id)) {
      all.input += r.tokens.input;
      all.output += r.tokens.output;
      all.cache_read += r.tokens.cache_read;
      all.cache_write_5m += r.tokens.cache_write_5m;
    }
    return all;
  }
};

// Wraps the number as a 64-bit integer, so the comparisons are with an integer Value and an absent
// figure does not pass for zero.
records::Value count(std::int64_t n) { return records::Value{n}; }

TEST_F(CopilotSessions, OneShutdownGivesEveryFigureItHolds) {
  TAVROLIN_IN_ZONE("UTC");
  write("one", start("2026-08-05T09:54:17.000Z", "/home/me/proj") + model_change("2026-08-05T09:54:17.100Z", "auto") +
                   user_message("2026-08-05T09:54:18.000Z") +
                   message("2026-08-05T09:54:20.000Z", "gpt-5-mini", 46, "r1") +
                   message("2026-08-05T09:54:25.000Z", "gpt-5-mini", 181, "r2") +
                   checkpoint("2026-08-05T09:54:26.000Z", "0", {"gpt-5-mini"}) +
                   shutdown("2026-08-05T09:54:30.000Z", "0", {{"gpt-5-mini", 12, "0", 155982, 5798, 118400, 0, 4544}}));
  const UsageEntry e = entry("one");
  // The shutdown's input includes what was read from the cache: 155982 - 118400 = 37582 fresh
  // tokens.
  EXPECT_EQ(e.tokens[TokenFigure::Input], count(155982 - 118400));
  EXPECT_EQ(e.tokens[TokenFigure::CacheRead], count(118400));
  EXPECT_EQ(e.tokens[TokenFigure::CacheCreation], count(0));
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(5798));  // the messages before the shutdown are in it
  // 37582 + 118400 + 5798 = 161780. The 4544 reasoning tokens are not added on top.
  EXPECT_EQ(e.tokens.total(), count(161780));
  // Taken from the shutdown's request count, not from the two assistant messages in the file.
  EXPECT_EQ(e.messages, count(12));
  EXPECT_EQ(e.premium_requests, 0.0);  // a measured zero, not an absent figure
  EXPECT_TRUE(records::is_null(e.cost));         // Copilot gives no dollars: unknown, never $0
  EXPECT_EQ(e.model_names, std::vector<std::string>{"gpt-5-mini"});  // "auto" names none
  EXPECT_EQ(e.project_path, "/home/me/proj");  // session.start's folder without a workspace.yaml
  EXPECT_EQ(e.first_activity, "2026-08-05T09:54:17.000Z");
  EXPECT_EQ(e.last_activity, "2026-08-05T09:54:30.000Z");

  const auto records = copilot_records(home.settings, "one");
  ASSERT_EQ(records.size(), 1u);  // the shutdown's figures alone: the messages are in them
  TokenCounts t;
  t.input = 37582;
  t.output = 5798;
  t.cache_read = 118400;
  EXPECT_EQ(records[0], (Record{"2026-08-05", "gpt-5-mini", t}));
}

TEST_F(CopilotSessions, WorkspaceFolderWinsOverTheStartsFolder) {
  // Both places name a folder, and they differ, so the check shows which one is preferred and not
  // merely that one was found.
  write("ws", start("2026-08-05T09:54:17.000Z", "/from/start"));
  write_file(home.copilot() / "ws" / "workspace.yaml", "id: ws\ncwd: /from/workspace\n");
  EXPECT_EQ(entry("ws").project_path, "/from/workspace");
}

TEST_F(CopilotSessions, ResumedSessionsLaterShutdownHoldsTheEarlierRunAndCountsOnce) {
  TAVROLIN_IN_ZONE("UTC");
  // The first run ends just before midnight, the resumed one just after.
  const Metric haiku{"claude-haiku-4.5", 1, "0.33", 12612, 35, 0, 12602, 28};
  // Fresh input is 12612 - 12602 = 10 for haiku and 10813 - 1536 = 9277 for mini; the sums below
  // are built from these.
  const Metric mini{"gpt-5-mini", 1, "0", 10813, 88, 1536, 0, 64};
  // The second shutdown repeats haiku's figures unchanged next to mini's, because the totals cover
  // the whole session. Adding the two shutdowns together would count haiku twice: three messages
  // instead of two, and 35 + 35 + 88 = 158 output tokens instead of 123.
  write("resumed", start("2026-08-05T23:50:00.000Z", "/p") + model_change("2026-08-05T23:50:01.000Z", "auto") +
                       message("2026-08-05T23:50:05.000Z", "claude-haiku-4.5", 35, "q1") +
                       checkpoint("2026-08-05T23:50:06.000Z", "0.33", {"claude-haiku-4.5"}) +
                       shutdown("2026-08-05T23:50:10.000Z", "0.33", {haiku}) +
                       resume("2026-08-06T00:10:00.000Z", "/p") +
                       message("2026-08-06T00:10:05.000Z", "gpt-5-mini", 88, "q2") +
                       checkpoint("2026-08-06T00:10:06.000Z", "0.33", {"claude-haiku-4.5", "gpt-5-mini"}) +
                       shutdown("2026-08-06T00:10:10.000Z", "0.33", {haiku, mini}));
  const UsageEntry e = entry("resumed");
  EXPECT_EQ(e.tokens[TokenFigure::Input], count(10 + 9277));
  EXPECT_EQ(e.tokens[TokenFigure::CacheRead], count(1536));
  EXPECT_EQ(e.tokens[TokenFigure::CacheCreation], count(12602));
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(123));
  EXPECT_EQ(e.tokens.total(), count(10 + 9277 + 1536 + 12602 + 123));
  EXPECT_EQ(e.messages, count(2));
  EXPECT_EQ(e.premium_requests, 0.33);
  EXPECT_EQ(e.model_names, (std::vector<std::string>{"claude-haiku-4.5", "gpt-5-mini"}));

  // The records must come to the same sum as the entry, although they are spread over two days.
  const TokenCounts all = lifetime("resumed");
  EXPECT_EQ(all.input + all.output + all.cache_read + all.cache_write_5m, 10 + 9277 + 1536 + 12602 + 123);

  // Each day holds what its records added.
  auto day1 = figures::slice_usage(home.settings, "copilot-local", "resumed", "2026-08-05", "2026-08-06");
  ASSERT_TRUE(day1);
  // Only haiku's share: 10 fresh, 12602 written to the cache and 35 output, 12647 in all. The next
  // day gets the remaining 10901, and together they make the lifetime total.
  EXPECT_EQ(day1->fields[TokenFigure::Total], 10 + 12602 + 35);
  EXPECT_EQ(day1->models_in_window, std::vector<std::string>{"claude-haiku-4.5"});
  EXPECT_DOUBLE_EQ(day1->window_premium_requests, 0.33);
  auto day2 = figures::slice_usage(home.settings, "copilot-local", "resumed", "2026-08-06", "2026-08-07");
  ASSERT_TRUE(day2);
  EXPECT_EQ(day2->fields[TokenFigure::Total], 9277 + 1536 + 88);
  EXPECT_EQ(day2->fields[TokenFigure::CacheRead], 1536);
  EXPECT_EQ(day2->models_in_window, std::vector<std::string>{"gpt-5-mini"});
  // The premium total stands at 0.33 in both shutdowns, so the second day added nothing. The
  // lifetime figure does not depend on the window and stays 0.33.
  EXPECT_DOUBLE_EQ(day2->window_premium_requests, 0.0);
  EXPECT_DOUBLE_EQ(day2->lifetime_premium_requests, 0.33);
}

TEST_F(CopilotSessions, CheckpointsWithoutShutdownKeepTheMessagesFigures) {
  TAVROLIN_IN_ZONE("UTC");
  // A session still running: 1.0.78 checkpoints carry premium requests and
  // models, no tokens, so the messages' output is what is known.
  write("running", start("2026-08-03T16:12:05.000Z", "/p") + model_change("2026-08-03T16:12:06.000Z", "gpt-5-mini") +
                       message("2026-08-03T16:12:29.000Z", "gpt-5-mini", 46, "a") +
                       checkpoint("2026-08-03T16:12:31.000Z", "0", {"gpt-5-mini"}) +
                       message("2026-08-03T16:13:29.000Z", "claude-sonnet-4.5", 100, "b") +
                       message("2026-08-03T16:13:30.000Z", "claude-sonnet-4.5", 100, "b") +
                       checkpoint("2026-08-03T16:13:31.000Z", "1", {"gpt-5-mini", "claude-sonnet-4.5"}));
  const UsageEntry e = entry("running");
  EXPECT_EQ(e.tokens[TokenFigure::Input], count(0));
  // 46 + 100 + 100: the entry counts request "b" twice, while the records below count it once and
  // reach 146. The difference between the two readers is expected here, so a change to one must
  // not silently alter the other.
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(246));  // the older rule: every message's output
  // Three messages but two distinct request ids, "a" and "b".
  EXPECT_EQ(e.messages, count(2));
  EXPECT_EQ(e.premium_requests, 1.0);
  EXPECT_EQ(e.model_names, (std::vector<std::string>{"gpt-5-mini", "claude-sonnet-4.5"}));
  std::int64_t output = 0;
  double premium = 0;
  for (const Record& r : copilot_records(home.settings, "running")) {
    output += r.tokens.output;
    // Each record carries only what the premium total rose by: 0 at the first checkpoint, 1 at the
    // second. Were the records to carry the totals themselves, later checkpoints would be counted
    // again.
    premium += r.premium_requests;
  }
  EXPECT_EQ(output, 146);  // a request's repeated message counts once
  EXPECT_DOUBLE_EQ(premium, 1.0);
}

TEST_F(CopilotSessions, MessagesAfterTheNewestShutdownAddToIt) {
  TAVROLIN_IN_ZONE("UTC");
  // Message "a" comes before the shutdown, whose 20 output tokens already include it. Message "b"
  // comes after, so its 7 are added: 27 output, 1027 in total, and one more message than the
  // shutdown's single request.
  write("after", start("2026-08-05T10:00:00.000Z", "/p") + message("2026-08-05T10:00:05.000Z", "gpt-5-mini", 20, "a") +
                     shutdown("2026-08-05T10:00:10.000Z", "0", {{"gpt-5-mini", 1, "0", 1000, 20, 0, 0, 0}}) +
                     resume("2026-08-05T11:00:00.000Z", "/p") +
                     message("2026-08-05T11:00:05.000Z", "gpt-5-mini", 7, "b"));
  const UsageEntry e = entry("after");
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(27));
  EXPECT_EQ(e.tokens.total(), count(1027));
  EXPECT_EQ(e.messages, count(2));
  const TokenCounts all = lifetime("after");
  EXPECT_EQ(all.input, 1000);
  EXPECT_EQ(all.output, 27);
}

TEST_F(CopilotSessions, TurnAbortedByAnErrorHasEmptyMetrics) {
  // A shutdown with an empty modelMetrics object is still a measurement: tokens, messages and
  // premium requests are zero, not unknown.
  write("aborted", start("2026-08-05T17:29:03.000Z", "/p") + user_message("2026-08-05T17:29:04.000Z") +
                       line("session.error", "{\"errorType\":\"model_call\",\"message\":\"secret\"}",
                            "2026-08-05T17:29:05.000Z") +
                       line("session.shutdown",
                            "{\"shutdownType\":\"routine\",\"totalPremiumRequests\":0,\"totalNanoAiu\":0,"
                            "\"modelMetrics\":{},\"currentModel\":\"gpt-5-mini\"}",
                            "2026-08-05T17:29:06.000Z"));
  const UsageEntry e = entry("aborted");
  EXPECT_EQ(e.tokens.total(), count(0));
  EXPECT_EQ(e.messages, count(0));
  EXPECT_EQ(e.premium_requests, 0.0);
  // The shutdown's currentModel is set, but without metrics or messages it does not count as a
  // model used.
  EXPECT_TRUE(e.model_names.empty());
  EXPECT_EQ(lifetime("aborted"), TokenCounts{});
}

TEST_F(CopilotSessions, LocalModelIsAMeasuredZero) {
  // The messages carry no request id, and their 470 + 508 = 978 output tokens are the shutdown's
  // figure already. Both the output and the count of 2 must therefore come from the shutdown
  // alone.
  write("local", start("2026-08-05T20:40:13.471Z", "/work") + model_change("2026-08-05T20:40:13.516Z", "qwen3:0.6b") +
                     message("2026-08-05T20:40:49.088Z", "qwen3:0.6b", 470) +
                     message("2026-08-05T20:41:27.884Z", "qwen3:0.6b", 508) +
                     shutdown("2026-08-05T20:41:27.949Z", "0", {{"qwen3:0.6b", 2, "0", 4100, 978, 0, 0, 0}}));
  const UsageEntry e = entry("local");
  EXPECT_EQ(e.tokens[TokenFigure::Input], count(4100));
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(978));
  EXPECT_EQ(e.messages, count(2));
  EXPECT_EQ(e.premium_requests, 0.0);
  EXPECT_TRUE(records::is_null(e.cost));
  EXPECT_EQ(e.model_names, std::vector<std::string>{"qwen3:0.6b"});
}

TEST_F(CopilotSessions, OlderFilesWithoutRecordsHaveNoPremiumFigure) {
  // Neither a shutdown nor a checkpoint: output and messages come from the assistant message, the
  // model from the start event's selectedModel.
  write("old", line("session.start", "{\"selectedModel\":\"gpt-5\"}", "2026-03-10T12:00:00Z") +
                   line("assistant.message", "{\"outputTokens\":12,\"requestId\":\"q1\"}", "2026-03-10T12:01:00Z"));
  const UsageEntry e = entry("old");
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(12));
  EXPECT_EQ(e.tokens.total(), count(12));
  EXPECT_EQ(e.messages, count(1));
  // Absent, unlike the 0.0 of a session whose shutdown reports zero: with no record of premium
  // requests the figure is unknown.
  EXPECT_FALSE(e.premium_requests);
  EXPECT_EQ(e.model_names, std::vector<std::string>{"gpt-5"});
}

TEST_F(CopilotSessions, AGrowingFileReadThroughTheCacheGivesWhatAFreshReadGives) {
  TAVROLIN_IN_ZONE("UTC");
  // One cache serves every step, so each read after the first meets a file that has grown since
  // the cache last saw it.
  LogCache cache;
  const auto file = home.copilot() / "grow" / "events.jsonl";
  const std::string done = shutdown("2026-08-05T10:00:10.000Z", "1", {{"gpt-5-mini", 2, "1", 500, 30, 100, 0, 0}});
  // Each element is appended to the file, and together they form one valid log. The cut falls just
  // before the shutdown's newline, so the second read meets a last line that is complete JSON but
  // not yet ended; the third step starts with that newline.
  std::vector<std::string> steps = {
      start("2026-08-05T10:00:00.000Z", "/p") + message("2026-08-05T10:00:05.000Z", "gpt-5-mini", 30, "a"),
      done.substr(0, done.size() - 1),  // the shutdown written, its newline not yet
      "\n" + resume("2026-08-05T11:00:00.000Z", "/p") + message("2026-08-05T11:00:05.000Z", "gpt-5-mini", 4, "b")};
  write_file(file, "");
  for (const auto& step : steps) {
    append_file(file, step);
    // The read without a cache is the reference. The check runs after every step, because a line
    // taken too early or twice could otherwise be hidden by a later shutdown.
    EXPECT_EQ(copilot_records(home.settings, "grow", &cache), copilot_records(home.settings, "grow")) << step;
  }
  std::int64_t output = 0;
  for (const Record& r : copilot_records(home.settings, "grow", &cache)) output += r.tokens.output;
  // The shutdown's 30 already includes message "a", and "b" adds 4. Counting "a" separately would
  // give 64.
  EXPECT_EQ(output, 34);
}

TEST_F(CopilotSessions, MalformedFiguresCountAsAbsentAndStayBounded) {
  std::string many;
  // Each of the 200 models gives one output token, so the output sum later tells how many of them
  // were kept.
  for (int i = 0; i < 200; ++i) many += ",\"m" + std::to_string(i) + "\":{\"usage\":{\"outputTokens\":1}}";
  // Model "a" mixes a negative count, a quoted number and a cache read larger than its input. "b"
  // is no object and the third model has an empty name. The later shutdown whose modelMetrics is a
  // string must not wipe the earlier figures, and the last line lacks two closing braces, so its 5
  // output tokens must not appear.
  write("bad",
        start("2026-08-05T10:00:00.000Z", "/p") +
            line("session.shutdown",
                 "{\"totalPremiumRequests\":\"3\",\"modelMetrics\":{\"a\":{\"requests\":{\"count\":-4},\"usage\":{"
                 "\"inputTokens\":5,\"outputTokens\":\"9\",\"cacheReadTokens\":50,\"cacheWriteTokens\":1e3}},"
                 "\"b\":[1,2],\"\":{\"usage\":{\"outputTokens\":7}}" + many + "}}",
                 "2026-08-05T10:00:01.000Z") +
            line("session.usage_checkpoint", "{\"totalPremiumRequests\":-1,\"modelCacheState\":[7,{\"modelId\":9}]}",
                 "2026-08-05T10:00:02.000Z") +
            line("session.shutdown", "{\"modelMetrics\":\"none\"}", "2026-08-05T10:00:03.000Z") +
            "{\"type\":\"session.shutdown\",\"data\":{\"modelMetrics\":{\"a\":{\"usage\":{\"outputTokens\":5}}}\n");
  const UsageEntry e = entry("bad");
  EXPECT_EQ(e.tokens[TokenFigure::Input], count(0));  // input below its cache read: no fresh input
  EXPECT_EQ(e.tokens[TokenFigure::CacheRead], count(50));
  EXPECT_EQ(e.messages, count(0));
  // The quoted "3" and the -1 are both refused, and no other figure is given, so the result is
  // absent and not zero.
  EXPECT_FALSE(e.premium_requests);
  EXPECT_LE(e.model_names.size(), copilot_events::MAX_MODELS);
  // The "m" models kept.
  EXPECT_EQ(e.tokens[TokenFigure::Output], count(static_cast<std::int64_t>(copilot_events::MAX_MODELS) - 1));
}

}  // namespace
}  // namespace tavrolin::logs
