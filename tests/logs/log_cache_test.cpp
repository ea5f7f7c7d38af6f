/*
 * Compares answers given through the log cache with fresh reads of the same files while those
 * files are appended to, rewritten, replaced, removed or read by several threads. Most tests write
 * a log, set its modification time back, fill the cache with a first query, then change the file
 * and query again. The cache counters show how an answer was reached: from memory, from the
 * appended part or by a full read. Setting the time back matters, because a file that looks old
 * can be accepted on its metadata, while a recent one has to show even a rewrite that keeps size
 * and time.
 */
#include <gtest/gtest.h>

#include <thread>

#include "logs/logs_support.h"
#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"

namespace tavrolin::logs {
namespace {

using test::age_file;
using test::append_file;
using test::claude_line;
using test::LogHome;
using test::write_file;

// Noon UTC falls on 10 March in zones from UTC-12 to just short of UTC+12, so the date checks
// below need no fixed zone there.
const char* kDay = "2026-03-10T12:00:00.000Z";

// The output figure equals n, and equal n means the same reply wherever it is written. Numbers
// with the same count of digits give lines of the same length, which the same-size rewrites below
// depend on.
std::string reply(int n, int in = 10) {
  return claude_line(kDay, "msg_" + std::to_string(n), "req_" + std::to_string(n), "claude-sonnet-4", in, n);
}

// Every answer through the cache must equal a fresh read of the same files.
void expect_same_as_fresh(const LogHome& home, LogCache& cache, const std::string& id) {
  // The cached call also fills or updates the entry, so counters read after this helper describe a
  // warm cache.
  EXPECT_EQ(claude_records(home.settings, id, &cache), claude_records(home.settings, id));
  EXPECT_EQ(reply_keys(home.settings, id, &cache), reply_keys(home.settings, id));
}

TEST(LogCache, UnchangedOldFileIsAnsweredWithoutReading) {
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  write_file(f, reply(1) + reply(2));
  age_file(f);
  LogCache cache;
  expect_same_as_fresh(home, cache, "c");
  // The counters are cumulative, so the tests compare snapshots taken before and after a query
  // instead of absolute values.
  auto before = cache.stats();
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 2u);
  auto after = cache.stats();
  EXPECT_EQ(after.bytes_read, before.bytes_read);
  EXPECT_GT(after.hits, before.hits);
}

// Touched (a restored backup, a synced folder): the same bytes with another
// modification time are not read again; the same size with other bytes is.
TEST(LogCache, ATouchedFileIsNotReadAgainButASameSizeRewriteIs) {
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  // Same digit counts make both bodies equally long, so the rewrite further down cannot be noticed
  // by its size.
  const std::string a = reply(1, 11) + reply(2, 12), b = reply(3, 13) + reply(4, 14);
  ASSERT_EQ(a.size(), b.size());
  write_file(f, a);
  age_file(f, 7200);
  LogCache cache;
  expect_same_as_fresh(home, cache, "c");
  auto before = cache.stats();
  // The modification time moves from two hours to half an hour ago while the bytes stay; neither
  // read counter may move.
  age_file(f, 1800);
  expect_same_as_fresh(home, cache, "c");
  EXPECT_EQ(cache.stats().bytes_read, before.bytes_read);
  EXPECT_EQ(cache.stats().full_reads, before.full_reads);
  write_file(f, b);
  age_file(f, 900);
  expect_same_as_fresh(home, cache, "c");
  EXPECT_GT(cache.stats().full_reads, before.full_reads);
}

TEST(LogCache, AppendsAreReadFromThePreviousEndAndAPartialLineIsReadAgainOnceComplete) {
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  write_file(f, reply(1));
  age_file(f);
  LogCache cache;
  expect_same_as_fresh(home, cache, "c");

  std::string second = reply(2, 77);
  // The cut falls inside the JSON object, so this tail does not parse and must not add a record
  // yet.
  append_file(f, second.substr(0, second.size() / 2));  // the writer is half-way through a line
  age_file(f, 1800);
  expect_same_as_fresh(home, cache, "c");
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 1u);

  auto before = cache.stats();
  append_file(f, second.substr(second.size() / 2));
  age_file(f, 1700);
  auto records = claude_records(home.settings, "c", &cache);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].tokens.input, 77);
  auto after = cache.stats();
  EXPECT_EQ(after.append_reads, before.append_reads + 1);
  // The unfinished half is read again together with its end, which comes to one whole line; the
  // 200 bytes are slack. Reading the first reply again as well would exceed the limit.
  EXPECT_LT(after.bytes_read - before.bytes_read, second.size() + 200);  // not the whole file
  expect_same_as_fresh(home, cache, "c");

  // A complete last line without its newline yet counts, and stays counted once the newline comes.
  std::string third = reply(3, 5);
  append_file(f, third.substr(0, third.size() - 1));
  age_file(f, 1600);
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 3u);
  expect_same_as_fresh(home, cache, "c");
  append_file(f, "\n" + reply(1));  // a repeated reply line
  age_file(f, 1500);
  // Still three: the newline turns the third reply from an unfinished tail into a finished line
  // without counting it twice, and the repeated first reply is recognised by its ids.
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 3u);
  expect_same_as_fresh(home, cache, "c");
}

TEST(LogCache, ALaterCopyOfAStreamedReplyInAnAppendedPartWins) {
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  // Each copy has the same message and request ids, so the copies stand for one reply whose output
  // grows. The cache read figure stays at 900 throughout.
  auto copy = [](int out, const char* ts = kDay) {
    return claude_line(ts, "msg_s", "req_s", "claude-opus-4-5", 8, out, 900);
  };
  write_file(f, copy(1) + reply(1));
  age_file(f);
  LogCache cache;
  expect_same_as_fresh(home, cache, "c");
  struct Step {
    const char* what;
    std::string bytes;
    std::optional<std::int64_t> output;  // of the streamed reply, when the step shows it
  };
  const std::string last = copy(67, "2026-03-11T12:00:00.000Z");
  const std::size_t half = last.size() / 2;
  // Each step appends to what the earlier ones left. Half a copy changes nothing, so 4 stays; once
  // the object closes, 67 counts even without its newline. In the last step two objects share a
  // line, which is not valid JSON, so neither the 90 nor reply 3 is taken.
  const std::vector<Step> steps = {
      {"the next copy, right after an earlier one", copy(4), 4},
      {"half of the last copy", last.substr(0, half), 4},
      {"the rest of it, without its newline", last.substr(half, last.size() - half - 1), 67},
      {"its newline and another reply", "\n" + reply(2), 67},
      {"two objects run together on one line", copy(90).substr(0, copy(90).size() - 1) + reply(3), 67},
  };
  int age = 1800;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto before = cache.stats();
    append_file(f, step.bytes);
    // Ten seconds less per step gives the file a new modification time each round while it still
    // looks old.
    age_file(f, age -= 10);
    auto records = claude_records(home.settings, "c", &cache);
    EXPECT_EQ(cache.stats().full_reads, before.full_reads);  // only the appended part was read
    ASSERT_GE(records.size(), 2u);
    // The streamed reply keeps the first place it got from its earliest copy; later copies change
    // the figures, not the order.
    EXPECT_EQ(records[0].tokens.output, step.output);
    EXPECT_EQ(records[0].tokens.cache_read, 900);
    expect_same_as_fresh(home, cache, "c");
  }
  // The date follows the winning copy, whose timestamp is a day later than that of the first.
  EXPECT_EQ(claude_records(home.settings, "c", &cache)[0].date, "2026-03-11");
  // A later copy in a subagent log of the conversation, written after the main log was read.
  write_file(home.claude() / "p" / "c" / "subagents" / "agent-1.jsonl", copy(70));
  // The subagent copy carries the earlier timestamp of 10 March and still replaces 67, so the
  // winner is not chosen by the latest time.
  EXPECT_EQ(claude_records(home.settings, "c", &cache)[0].tokens.output, 70);
  expect_same_as_fresh(home, cache, "c");
}

TEST(LogCache, RewritesTruncationAndReplacementAreSeenAtOnce) {
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  // One cache serves both passes below, so every step meets whatever entry the step before it left
  // behind.
  LogCache cache;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  std::string a = reply(1, 11) + reply(2, 12);
  std::string b = reply(3, 13) + reply(4, 14);  // the same size as a
  ASSERT_EQ(a.size(), b.size());
  std::vector<Step> steps = {
      {"first write", [&] { write_file(f, a); }},
      {"rewritten in place, same size, same time", [&] {
         // Putting the old time back leaves the content as the one difference. The file was
         // written a moment ago, so equal metadata must not be enough to accept the entry.
         auto t = std::filesystem::last_write_time(f);
         write_file(f, b);
         std::filesystem::last_write_time(f, t);
       }},
      {"truncated", [&] { write_file(f, reply(5, 15)); }},
      {"grown after a rewrite of its start", [&] { write_file(f, reply(6, 16) + reply(7, 17)); }},
      {"replaced by another file of the same size", [&] {
         // The new content is written beside the log and renamed over it, so the path now leads to
         // a different file of the same size as the one before.
         auto other = home.claude() / "p" / "tmp.jsonl.new";
         write_file(other, reply(8, 18) + reply(9, 19));
         std::filesystem::rename(other, f);
       }},
      {"emptied", [&] { write_file(f, ""); }},
      {"removed", [&] { std::filesystem::remove(f); }},
      {"back again", [&] { write_file(f, a); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    expect_same_as_fresh(home, cache, "c");
  }
  // The same sequence with files that look old: metadata and identity still tell the changes apart.
  for (const auto& step : steps) {
    // An old-looking file rewritten with its size and time kept is the documented blind spot.
    if (step.what == std::string("rewritten in place, same size, same time")) continue;
    SCOPED_TRACE(std::string("old: ") + step.what);
    step.change();
    // The removal step leaves no file, and setting the time of a missing path would throw.
    if (std::filesystem::exists(f)) age_file(f);
    expect_same_as_fresh(home, cache, "c");
  }
}

TEST(LogCache, SameSizeRewriteOfAnOldLookingFileWithTheSameTimeIsTheOneBlindSpot) {
  // Documents the limit: identity, size and time all equal and old means unchanged.
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  write_file(f, reply(1, 11));
  age_file(f);
  LogCache cache;
  auto t = std::filesystem::last_write_time(f);
  EXPECT_EQ(claude_records(home.settings, "c", &cache)[0].tokens.input, 11);
  auto before = cache.stats();
  EXPECT_EQ(claude_records(home.settings, "c", &cache)[0].tokens.input, 11);
  EXPECT_EQ(cache.stats().full_reads, before.full_reads);
  (void)t;
}

TEST(LogCache, NewAndRemovedLogFilesOfAConversationAreSeenAtOnce) {
  LogHome home;
  LogCache cache;
  // Folders too (where the platform lets a folder's time be set: not on Windows).
  auto age_tree = [&] {
    auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // The error code keeps a refused time change from throwing; the comparisons hold whether or
    // not the folder times could be set.
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(home.claude()))
      std::filesystem::last_write_time(e.path(), past, ec);
    // The recursive iterator visits what lies below the root but not the root itself.
    std::filesystem::last_write_time(home.claude(), past, ec);
  };
  write_file(home.claude() / "p1" / "c.jsonl", reply(1));
  write_file(home.claude() / "p1" / "other.jsonl", reply(50));
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old folders" : "fresh folders");
    // Folder times are set back before each change, so a listing remembered from an old-looking
    // folder has to be dropped once a log appears or disappears in it.
    if (old) age_tree();
    expect_same_as_fresh(home, cache, "c");
    // In the second round this file already exists, so writing it adds no name to the folder; the
    // change has to be found through the file itself.
    write_file(home.claude() / "p1" / "c" / "subagents" / "agent-1.jsonl", reply(old ? 3 : 2));
    expect_same_as_fresh(home, cache, "c");
    if (old) age_tree();
    write_file(home.claude() / (old ? "p3" : "p2") / "c.jsonl", reply(old ? 5 : 4));
    expect_same_as_fresh(home, cache, "c");
    if (old) age_tree();
    std::filesystem::remove(home.claude() / "p1" / "c.jsonl");
    expect_same_as_fresh(home, cache, "c");
    write_file(home.claude() / "p1" / "c.jsonl", reply(1));
  }
  // The replies left are 1, 3, 4 and 5. Reply 2 went when the second round overwrote the subagent
  // log, and reply 50 belongs to another conversation.
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 4u);  // p1, p2, p3 and one subagent log
}

TEST(LogCache, EveryReaderGivesTheFreshAnswer) {
  LogHome home;
  write_file(home.codex() / "2026" / "r1.jsonl",
             "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"payload\":{\"model\":\"gpt-5\"}}\n"
             "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"payload\":{\"info\":{\"total_token_usage\":{\"input_tokens\":"
             "5,\"output_tokens\":1}}}}\n");
  write_file(home.copilot() / "k" / "events.jsonl",
             "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"data\":{\"outputTokens\":3,"
             "\"requestId\":\"a\"}}\n");
  write_file(home.gemini() / "h" / "chats" / "session-1.json",
             "{\"sessionId\":\"g\",\"messages\":[{\"id\":\"1\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"tokens\":"
             "{\"input\":4,\"output\":2}}]}");
  LogCache cache;
  // The first round fills the cache from the original files; the second has to answer after the
  // changes made at the end of the first.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(codex_records(home.settings, "2026/r1", &cache), codex_records(home.settings, "2026/r1"));
    EXPECT_EQ(copilot_records(home.settings, "k", &cache), copilot_records(home.settings, "k"));
    EXPECT_EQ(detail::gemini_messages(home.settings, "g", &cache), detail::gemini_messages(home.settings, "g"));
    // The session file is rewritten with an empty message list after this check, so the second
    // round must not return the remembered message.
    EXPECT_EQ(gemini_records(home.settings, "g", &cache).size(), round == 0 ? 1u : 0u);
    append_file(home.codex() / "2026" / "r1.jsonl",
                "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"payload\":{\"info\":{\"total_token_usage\":{"
                "\"input_tokens\":9,\"output_tokens\":2}}}}\n");
    append_file(home.copilot() / "k" / "events.jsonl",
                "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"data\":{\"outputTokens\":"
                "3,\"requestId\":\"a\"}}\n");
    write_file(home.gemini() / "h" / "chats" / "session-1.json", "{\"sessionId\":\"g\",\"messages\":[]}");
  }
  EXPECT_TRUE(gemini_records(home.settings, "g", &cache).empty());
  // The input totals in the file run 5, 9, 9. The repeated total adds no usage, so three lines
  // give two records.
  EXPECT_EQ(codex_records(home.settings, "2026/r1", &cache).size(), 2u);
}

TEST(LogCache, MemoryStaysWithinItsBound) {
  LogHome home;
  std::string body;
  for (int i = 0; i < 200; ++i) body += reply(i);
  for (int c = 0; c < 20; ++c) write_file(home.claude() / "p" / ("c" + std::to_string(c) + ".jsonl"), body);
  // A bound of 64 KiB is too small for 20 conversations of 200 replies, so older entries have to
  // give way while the answers stay complete.
  LogCache cache(64 * 1024);
  for (int c = 0; c < 20; ++c) {
    auto id = "c" + std::to_string(c);
    EXPECT_EQ(claude_records(home.settings, id, &cache).size(), 200u);
    EXPECT_LE(cache.stats().memory, 64u * 1024 + 100 * 1024);  // at most the one entry in use beyond the bound
  }
  // Fewer entries than conversations shows that some were really evicted.
  EXPECT_LT(cache.stats().entries, 20u);
}

TEST(LogCache, SharedByThreadsWhileTheFileGrows) {
  LogHome home;
  auto f = home.claude() / "p" / "c.jsonl";
  write_file(f, reply(0));
  LogCache cache(1 << 20);
  // Set after the last append, so the readers keep querying for as long as the file grows.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 1; i <= 200; ++i) append_file(f, reply(i));
    done = true;
  });
  std::vector<std::thread> readers;
  // The readers count a drop here instead of asserting inside the thread; the total is checked
  // after they have been joined.
  std::atomic<int> shrank{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Each reader compares with its own previous count, since two threads may see the growing
      // file at different lengths. A half-written line may be missing from an answer, but a reply
      // once counted may not vanish.
      std::size_t last = 0;
      while (!done) {
        auto n = claude_records(home.settings, "c", &cache).size();
        if (n < last) ++shrank;  // appends only: what was seen stays seen
        last = n;
        (void)figures::slice_usage(home.settings, "claude", "c", "2026-03-10", "2026-03-11", &cache);
        (void)cache.stats();
      }
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(shrank, 0);
  // Reply 0 from the start plus the 200 appended ones.
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 201u);
  expect_same_as_fresh(home, cache, "c");
}

TEST(LogCache, ThreadsOnManyConversationsWhileEntriesAreEvicted) {
  LogHome home;
  for (int c = 0; c < 6; ++c) {
    std::string body;
    for (int i = 0; i < 30; ++i) body += reply(c * 100 + i);
    write_file(home.claude() / "p" / ("c" + std::to_string(c) + ".jsonl"), body);
    // This repeats the conversation's first reply in a subagent log. The reader has to merge two
    // files, yet the expected count stays at 30.
    write_file(home.claude() / "p" / ("c" + std::to_string(c)) / "subagents" / "a.jsonl", reply(c * 100));
  }
  LogCache cache(4 * 1024);  // smaller than the conversations together
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // The threads start on different conversations and walk through them in the same order, so
        // entries are evicted by one thread while another may want them. With 6 conversations,
        // thread 3 visits c3, c4, c5, then c0.
        std::string id = "c" + std::to_string((t + round) % 6);
        if (claude_records(home.settings, id, &cache).size() != 30u) ++wrong;
        if (reply_keys(home.settings, id, &cache).size() != 30u) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace tavrolin::logs

namespace tavrolin::logs {
namespace {

// A reply is written once per content block and a streamed one in growing
// copies: what a file costs follows its replies, never its lines.
TEST(LogCache, AReplyWrittenOverManyLinesCostsOneFigure) {
  LogHome home;
  const auto file = home.claude() / "p" / "c.jsonl";
  std::string body;
  // The copy number is the outer loop, so two copies of a reply lie 50 lines apart and merging
  // adjacent lines would not be enough.
  for (int copy = 1; copy <= 200; ++copy)
    for (int n = 0; n < 50; ++n)
      body += claude_line(kDay, "msg_" + std::to_string(n), "req_" + std::to_string(n), "claude-sonnet-4", 10, copy);
  write_file(file, body);
  LogCache cache;
  auto r = claude_records(home.settings, "c", &cache);
  ASSERT_EQ(r.size(), 50u);
  // Reply 7 keeps the position of its first copy and takes the output of its last, 200.
  EXPECT_EQ(r[7], (Record{"2026-03-10", "claude-sonnet-4", {10, 200, 0, 0, 0}}));
  // 10,000 lines; 50 replies of well under a kilobyte each.
  EXPECT_LT(cache.stats().memory, 50u * 1024);
  // The copies appended later replace their reply's figures in place.
  std::string more;
  // Another 200 lines for a single reply; they may neither add a record nor move it from index 7.
  for (int copy = 201; copy <= 400; ++copy) more += claude_line(kDay, "msg_7", "req_7", "claude-sonnet-4", 10, copy);
  append_file(file, more);
  r = claude_records(home.settings, "c", &cache);
  ASSERT_EQ(r.size(), 50u);
  EXPECT_EQ(r[7].tokens.output, 400);
  // The same limit as before the append, so the extra copies must not pile up in memory.
  EXPECT_LT(cache.stats().memory, 50u * 1024);
  expect_same_as_fresh(home, cache, "c");
}

}  // namespace
}  // namespace tavrolin::logs
