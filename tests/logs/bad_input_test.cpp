// The readers never fail outward and never crash, whatever the files hold.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <random>

#include "logs/logs_support.h"
#include "tavrolin/figures/usage_slice.h"
#include "tavrolin/logs/jsonl_scan.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/util/json.h"

namespace tavrolin::logs {
namespace {

using test::claude_line;
using test::LogHome;
using test::write_file;

// One timestamp for all good lines, so records differ by their ids and counts, not by time.
const char* kDay = "2026-03-10T12:00:00.000Z";

// A whole valid line with its newline and 1 input token. Tests cut it, wrap it or set it beside a
// bad line to see that the bad one does no harm.
std::string good() { return claude_line(kDay, "m_good", "r_good", "claude-sonnet-4", 1, 2); }

// The usage goes in as raw JSON, so it can be malformed on purpose. Extra fields must end with a
// comma of their own, as they are set directly before "message". There is no message id, and a
// request id only if the caller adds one.
std::string usage_line(const std::string& usage, const std::string& extra = "") {
  return "{\"timestamp\":\"2026-03-10T12:00:00Z\"," + extra + "\"message\":{\"model\":\"m\",\"usage\":" + usage +
         "}}\n";
}

TEST(BadInput, ClaudeLinesAreSkippedOneByOne) {
  std::string deep(100000, '[');
  // The length has to be given: the literal starts with a NUL byte, and without a length the
  // string would end before its first character.
  std::string binary = std::string("\x00\xff\xfe{\"usage\":\x01\x02", 11) + "\n";
  struct Case {
    const char* what;
    std::string line;
  };
  // The rows fall into three kinds: text that is not JSON, JSON of another shape, and a usage
  // object whose timestamp cannot be read. None of them may give a record, not even one with zero
  // tokens.
  std::vector<Case> bad = {
      {"truncated", good().substr(0, good().size() / 2) + "\n"},
      {"binary garbage", binary},
      {"deep nesting", "{\"usage\":1,\"x\":" + deep + "\n"},
      {"an array", "[" + good().substr(0, good().size() - 1) + "]\n"},
      {"a string", "\"usage\"\n"},
      {"trailing garbage", good().substr(0, good().size() - 1) + " x\n"},
      {"message is a string", "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"message\":\"usage\"}\n"},
      {"usage is an array", usage_line("[1,2]")},
      {"usage is null", usage_line("null")},
      {"timestamp is a number", "{\"timestamp\":5,\"message\":{\"usage\":{\"input_tokens\":5}}}\n"},
      {"timestamp is not a date", "{\"timestamp\":\"soon\",\"message\":{\"usage\":{\"input_tokens\":5}}}\n"},
      {"unterminated string", "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"message\":{\"usage\":{\"a\":\"x}}}\n"},
      {"bad literal", usage_line("{\"input_tokens\":tru}")},
      {"bad number", usage_line("{\"input_tokens\":-}")},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    LogHome home;
    // The bad line stands between two good ones, so the test shows both that it gives nothing and
    // that reading picks up cleanly at the next newline.
    write_file(home.claude() / "p" / "c.jsonl", good() + c.line + claude_line(kDay, "m2", "r2", "x", 3, 4));
    auto r = claude_records(home.settings, "c");
    // Stops this test before the second record is indexed. Its input of 3 is from the line after
    // the bad one.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].tokens.input, 3);
  }
}

// Both JSON readers give one verdict on a line: a raw NUL byte anywhere makes
// it malformed (JSON allows none), an escaped one is an ordinary character.
TEST(BadInput, TheJsonParserAndTheLineScannerAgreeOnNulBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string line;
    bool valid;
  } cases[] = {
      {R"({"a":1,"b":"x\u0000y"})", true},
      {"{\"a\":1}\0"s, false},
      {"{\"a\":1}\0{\"b\":2}"s, false},
      {"{\"a\":1,\0\"b\":2}"s, false},
      {"{\"a\":\"x\0y\"}"s, false},
      {"\0{\"a\":1}"s, false},
      {"{\"a\":1,\"b\":\"tail\"}\0\0\0"s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(util::parse_json(c.line).has_value(), c.valid);
    EXPECT_EQ(util::parse_ordered_json(c.line).has_value(), c.valid);
    // The callback has to consume the value of each key, or the scanner could not go on to the
    // next one.
    EXPECT_EQ(scan::parse_object_line(c.line, [](std::string_view, scan::Cursor& cur) { cur.skip_value(); }),
              c.valid);
  }
}

TEST(BadInput, ClaudeValuesOfTheWrongTypeCountAsAbsent) {
  LogHome home;
  write_file(home.claude() / "p" / "c.jsonl",
             usage_line("{\"input_tokens\":\"5\",\"output_tokens\":-3,\"cache_read_input_tokens\":1.5,"
                        "\"cache_creation_input_tokens\":1e3,\"x\":{\"deep\":[[[]]]}}",
                        "\"requestId\":7,") +
                 usage_line("{\"input_tokens\":9007199254740992,\"output_tokens\":99999999999999999999999,"
                            "\"cache_read_input_tokens\":9007199254740991,\"cache_creation\":[1]}") +
                 // a repeated key: the last value counts
                 usage_line("{\"input_tokens\":1,\"input_tokens\":2}") +
                 // invalid UTF-8 in a model name is replaced, not fatal
                 "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"message\":{\"model\":\"a\xff\xfe" "b\",\"usage\":"
                 "{\"input_tokens\":4}}}\n");
  auto r = claude_records(home.settings, "c");
  ASSERT_EQ(r.size(), 4u);
  // Text, a negative, a fraction and an exponent form: none is taken as a count, even 1e3, which
  // is a whole number. The line still gives a record, with zeros.
  EXPECT_EQ(r[0].tokens, TokenCounts{});
  // 9007199254740991 is 2^53 - 1, the largest count accepted; one more is absent and so is the
  // number too long for 64 bits. An over-large value is dropped, not cut down to the bound.
  EXPECT_EQ(r[1].tokens, (TokenCounts{0, 0, 9007199254740991, 0, 0}));
  EXPECT_EQ(r[2].tokens.input, 2);
  // Each of the two bad bytes becomes one replacement character of three bytes. The literal is
  // split before "b" because a hex escape would otherwise take that letter as a digit.
  EXPECT_EQ(r[3].model, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  // a request id that is not text is no id: the line is not deduplicated against anything
  const auto keys = reply_keys(home.settings, "c");
  EXPECT_TRUE(std::binary_search(keys.begin(), keys.end(), ReplyKey{std::nullopt, std::nullopt}));
}

TEST(BadInput, LinesOfManyMegabytesAndBeyondTheBound) {
  LogHome home;
  // 5 MiB of text inside the message, within the line bound, so this line must be read in full to
  // reach the usage after it.
  std::string big_body(5u << 20, 'a');
  std::string big = "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"requestId\":\"rb\",\"message\":{\"id\":\"mb\","
                    "\"content\":[{\"type\":\"text\",\"text\":\"" + big_body +
                    "\"}],\"usage\":{\"input_tokens\":8}}}\n";
  // The filler alone is past the bound. Its 1000 tokens would stand out if the line were counted
  // after all.
  std::string huge = "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"message\":{\"usage\":{\"input_tokens\":1000},\"t\":\"" +
                     std::string(MAX_LOG_LINE_BYTES + 10, 'b') + "\"}}\n";
  // The over-long line comes twice, once with a good line after it and once as the end of the
  // file, since skipping to the next newline and running into the end are different cases.
  write_file(home.claude() / "p" / "c.jsonl", good() + big + huge + claude_line(kDay, "m2", "r2", "x", 3, 4) + huge);
  LogCache cache;
  // First without a cache, then with one; both ways of reading must give the same. The cast is
  // needed because a bare nullptr and an address have no common type in the list.
  for (LogCache* c : {static_cast<LogCache*>(nullptr), &cache}) {
    auto r = claude_records(home.settings, "c", c);
    // The good line, the 5 MiB line and m2 remain.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].tokens.input, 8);
    EXPECT_EQ(r[2].tokens.input, 3);
  }
}

// A file past the scan bound gives nothing at all, never the sum of the part
// read before giving up, and is not read again until it changes.
TEST(BadInput, AFileBeyondTheScanBoundGivesNothingAndIsNotReadAgain) {
  LogHome home;
  const auto file = home.claude() / "p" / "c.jsonl";
  const std::string head = good() + claude_line(kDay, "m2", "r2", "x", 3, 4);
  write_file(file, head);
  // Sparse: the bound's worth of NUL bytes costs no disk.
  std::filesystem::resize_file(file, MAX_LOG_SCAN_BYTES + 1);
  {
    // Appended after the NUL bytes and closed by the end of the block. With the leading newline,
    // m3 is a proper line of its own that could be found if reading went on that far.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "\n" << claude_line(kDay, "m3", "r3", "x", 5, 6);
  }
  LogCache cache;
  // Neither the two records at the head nor m3 may appear. The pass with the cache also leaves the
  // verdict in it, on which the checks below rely.
  for (LogCache* c : {static_cast<LogCache*>(nullptr), &cache}) EXPECT_TRUE(claude_records(home.settings, "c", c).empty());
  // Taken after the cache has met the file once, so a second read would show as a difference.
  const auto before = cache.stats();
  EXPECT_TRUE(claude_records(home.settings, "c", &cache).empty());
  EXPECT_EQ(cache.stats().bytes_read, before.bytes_read);
  EXPECT_EQ(cache.stats().full_reads, before.full_reads);
  // Back under the bound, it is read again.
  write_file(file, head);
  // The changed file drops the earlier verdict, and both head records are back.
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 2u);
}

// However many replies a log holds, what is kept of it is bounded: past the
// bound the conversation cannot be read (the usage tool's figures stand,
// never a partial sum), and the file is not read again while it only grows.
TEST(BadInput, ALogWhoseRepliesOutgrowTheExtractBoundGivesNothingAndIsNotReadAgain) {
  LogHome home;
  const auto file = home.claude() / "p" / "c.jsonl";
  std::string body = good();
  // The request ids all differ, so no two lines can be merged as one reply and the amount to keep
  // grows with each line.
  for (int i = 0; i < 100000; ++i)
    body += "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"requestId\":\"r" + std::to_string(i) +
            "\",\"message\":{\"usage\":{\"input_tokens\":1}}}\n";
  write_file(file, body);
  EXPECT_THROW(claude_records(home.settings, "c"), LogReadError);
  LogCache cache;
  // The refusal is an exception and not an empty result, so callers can tell "cannot be read" from
  // "nothing used". The cache must give the same answer as a direct read.
  EXPECT_THROW(claude_records(home.settings, "c", &cache), LogReadError);
  // The reply keys come from the same log and must refuse as the records do.
  EXPECT_THROW(reply_keys(home.settings, "c", &cache), LogReadError);
  // Below 1 MiB: what was gathered before giving up is not kept in the cache.
  EXPECT_LT(cache.stats().memory, std::size_t{1} << 20);
  const auto before = cache.stats();
  // Growth alone cannot bring the file back under the bound, so the refusal stands without reading
  // a byte.
  test::append_file(file, good());
  EXPECT_THROW(claude_records(home.settings, "c", &cache), LogReadError);
  EXPECT_EQ(cache.stats().bytes_read, before.bytes_read);
  // Rewritten smaller, it is read again.
  write_file(file, good());
  EXPECT_EQ(claude_records(home.settings, "c", &cache).size(), 1u);
}

TEST(BadInput, EveryTruncationOfAFileGivesAPrefixOfItsRecords) {
  LogHome home;
  std::string full;
  for (int i = 0; i < 6; ++i) full += claude_line(kDay, "m" + std::to_string(i), "r" + std::to_string(i), "x", i, i);
  write_file(home.claude() / "p" / "c.jsonl", full);
  const auto all = claude_records(home.settings, "c");
  ASSERT_EQ(all.size(), 6u);
  LogCache cache;
  // Both ends are covered or nearly so: the first cut leaves an empty file, and steps of 5 land at
  // different places within the lines.
  for (std::size_t cut = 0; cut <= full.size(); cut += 5) {
    write_file(home.claude() / "p" / "c.jsonl", full.substr(0, cut));
    auto r = claude_records(home.settings, "c");
    // Ends up as the number of newlines in the part kept, which is the number of lines surely
    // complete.
    std::size_t complete = 0;
    for (std::size_t i = 0, lines = 0; i < cut; ++i)
      if (full[i] == '\n') complete = ++lines;
    ASSERT_GE(r.size(), complete) << cut;
    // One more is allowed, because a cut just before a newline leaves a last line that is whole
    // JSON and may count.
    ASSERT_LE(r.size(), complete + 1) << cut;
    for (std::size_t i = 0; i < r.size(); ++i) ASSERT_EQ(r[i], all[i]) << cut;
    // The same cache sees the file grow from cut to cut, often in the middle of a line. What it
    // kept from the shorter file must not make it differ from a fresh read.
    ASSERT_EQ(claude_records(home.settings, "c", &cache), r) << cut;
  }
}

TEST(BadInput, RandomBytesNeverCrashAnyReader) {
  LogHome home;
  // A fixed seed gives the same edits on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  // One line in the shape of each tool's log, so that edits can hit the deeper paths of each
  // reader and not just its first check.
  std::string seed = good() +
                     "{\"timestamp\":\"2026-03-10T12:00:00Z\",\"payload\":{\"model\":\"g\",\"info\":{\"total_token_usage\":"
                     "{\"input_tokens\":5}}}}\n"
                     "{\"type\":\"assistant.message\",\"timestamp\":\"2026-03-10T12:00:00Z\",\"data\":{\"outputTokens\":3}}\n"
                     "{\"sessionId\":\"g\",\"$set\":{\"messages\":[{\"id\":1,\"timestamp\":\"2026-03-10T12:00:00Z\","
                     "\"tokens\":{\"input\":1}}]}}\n";
  LogCache cache;
  for (int round = 0; round < 300; ++round) {
    std::string data = seed;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // The text cannot run empty here: eight edits take out at most 15 characters each, 120 in
      // all, and the seed is far longer.
      std::size_t at = rng() % data.size();
      switch (rng() % 3) {
        case 0: data[at] = static_cast<char>(rng()); break;
        case 1: data.erase(at, rng() % 16); break;
        // One of ten characters that carry structure in JSON or end a line, which breaks nesting,
        // strings and line bounds more often than a random byte would.
        default: data.insert(at, std::string(1, "{}[]\",:\\\n0"[rng() % 10])); break;
      }
    }
    // The same bytes go to all the readers, each thus also meeting the other tools' lines. Gemini
    // gets them twice, as lines and as a single document.
    write_file(home.claude() / "p" / "c.jsonl", data);
    write_file(home.codex() / "r.jsonl", data);
    write_file(home.copilot() / "k" / "events.jsonl", data);
    write_file(home.gemini() / "h" / "chats" / "session-1.jsonl", data);
    write_file(home.gemini() / "h" / "chats" / "session-2.json", data);
    for (LogCache* c : {static_cast<LogCache*>(nullptr), &cache}) {
      (void)claude_records(home.settings, "c", c);
      (void)codex_records(home.settings, "r", c);
      (void)copilot_records(home.settings, "k", c);
      (void)gemini_records(home.settings, "g", c);
      (void)gemini_activity_bounds(home.settings, "g", c);
      (void)figures::slice_usage(home.settings, "claude", "c", "2026-03-10", "2026-03-11", c);
    }
    // The files keep their names while their content changes from round to round, so anything
    // stale in the cache would show here as a difference.
    EXPECT_EQ(claude_records(home.settings, "c", &cache), claude_records(home.settings, "c"));
    EXPECT_EQ(codex_records(home.settings, "r", &cache), codex_records(home.settings, "r"));
  }
}

TEST(BadInput, GeminiFilesOfTheWrongShape) {
  LogHome home;
  auto chats = home.gemini() / "h" / "chats";
  write_file(chats / "session-1.json", "{\"sessionId\":\"g\",\"messages\":{\"not\":\"a list\"}}");
  // The id matches, but no entry is usable: one has a number as its time and a list as tokens, one
  // has text as tokens, and the last is a list nested 200 deep.
  write_file(chats / "session-2.json", "{\"sessionId\":\"g2\",\"messages\":[{\"id\":\"a\",\"timestamp\":5,"
                                       "\"tokens\":[1]},{\"timestamp\":\"2026-03-10T12:00:00Z\",\"tokens\":\"x\"}," +
                                           std::string(200, '[') + std::string(200, ']') + "]}");
  write_file(chats / "session-3.json", "");
  // A byte order mark and CRLF line ends must not hide the session id. The null id in the last
  // line does not replace g3.
  write_file(chats / "session-4.jsonl", "\xEF\xBB\xBF{\"sessionId\":\"g3\"}\r\n{\"timestamp\":\"2026-03-10T12:00:00Z\","
                                        "\"tokens\":{\"input\":3,\"cached\":9}}\r\n{\"sessionId\":null,\"x\":1}\r\n");
  write_file(home.gemini() / "not-a-folder", "x");
  EXPECT_TRUE(detail::gemini_messages(home.settings, "g").empty());  // matched, but no list
  EXPECT_TRUE(gemini_records(home.settings, "g2").empty());
  // No usable message means no bounds at all, not bounds at some zero time.
  EXPECT_FALSE(gemini_activity_bounds(home.settings, "g2"));
  auto r = gemini_records(home.settings, "g3");
  ASSERT_EQ(r.size(), 1u);
  // The cached tokens are taken out of the input, and 3 less 9 stops at 0 and does not go
  // negative; the 9 stay as cache reads.
  EXPECT_EQ(r[0].tokens, (TokenCounts{0, 0, 9, 0, 0}));
  EXPECT_EQ(r[0].model, "");
}

TEST(BadInput, RootsThatAreFilesOrMissing) {
  LogHome home;
  // Walking a root that is a plain file must end in an empty result like a missing folder, not in
  // an error.
  write_file(home.claude(), "not a folder");
  write_file(home.gemini(), "not a folder");
  write_file(home.copilot(), "not a folder");
  EXPECT_TRUE(claude_records(home.settings, "c").empty());
  EXPECT_TRUE(gemini_records(home.settings, "g").empty());
  EXPECT_TRUE(copilot_records(home.settings, "k").empty());
  EXPECT_TRUE(codex_records(home.settings, "r").empty());
  // With no log found the slice is absent, which a caller can tell from a slice with no use in it.
  EXPECT_FALSE(figures::slice_usage(home.settings, "codex", "r", "2026-03-10", "2026-03-11"));
  // a folder where a log file should be
  std::filesystem::create_directories(home.codex() / "r.jsonl");
  // The name matches the conversation, but a folder cannot be read as a log and counts as not
  // there.
  EXPECT_TRUE(codex_records(home.settings, "r").empty());
}

}  // namespace
}  // namespace tavrolin::logs
