// The history read into the ledger with the real ccusage, on logs written as
// the tools write them: conversations that run over several days, a Gemini
// conversation with two models on two days, a conversation read again after
// its log vanished, shrank or was rewritten in place.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "enrichment/test_support.h"
#include "platform/local_time.h"
#include "support/fake_detector.h"
#include "support/real_ccusage.h"
#include "support/temp_dir.h"
#include "support/zone_scope.h"
#include "tavrolin/enrichment/history_reader.h"
#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/conversation_ledger.h"
#include "tavrolin/records/folder_list.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::enrichment {

using records::ConversationLedger;
using records::LedgerRecord;

namespace {

namespace fs = std::filesystem;
using util::Json;

// Builds one log line. The counts are input, output, cache read and cache creation, and a reply's
// total is the sum of all four: 100, 50, 1000 and 200 make 1350. Both the message id and the
// request id come from `id` and `n`, so calling it twice with the same pair gives a repeated
// reply, not a second one.
std::string claude_reply(const std::string& id, const std::string& ts, int n, int in, int out, int read, int create) {
  return "{\"type\":\"assistant\",\"timestamp\":\"" + ts + "\",\"sessionId\":\"" + id + "\",\"requestId\":\"req_" +
         id + std::to_string(n) + "\",\"cwd\":\"/home/me/proj\",\"version\":\"2.0.0\",\"message\":{\"id\":\"msg_" + id +
         std::to_string(n) +
         "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"claude-sonnet-4-20250514\","
         "\"usage\":{\"input_tokens\":" +
         std::to_string(in) + ",\"output_tokens\":" + std::to_string(out) +
         ",\"cache_read_input_tokens\":" + std::to_string(read) +
         ",\"cache_creation_input_tokens\":" + std::to_string(create) + "}}}\n";
}

// A subagent's reply as Claude Code echoes it into the parent log: inside a
// "progress" line, with no log file of the subagent's own.
std::string claude_echo(const std::string& id, const std::string& ts, int n, int in, int out, int read, int create) {
  // The count parameters have the same order as in claude_reply, although the JSON lists them
  // differently. The ids are built from `n` alone, without the conversation id, so a different
  // echo needs a different `n`. The model differs from claude_reply's, which lets a test see from
  // the model list whether echoes were counted.
  return "{\"parentUuid\":\"p\",\"isSidechain\":false,\"type\":\"progress\",\"sessionId\":\"" + id +
         "\",\"cwd\":\"/home/me/proj\",\"version\":\"2.1.30\",\"data\":{\"message\":{\"type\":\"assistant\","
         "\"timestamp\":\"" + ts + "\",\"message\":{\"model\":\"claude-haiku-4-5-20251001\",\"id\":\"msg_sub" +
         std::to_string(n) + "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[{\"type\":\"text\","
         "\"text\":\"a reply nobody reads\"}],\"usage\":{\"input_tokens\":" + std::to_string(in) +
         ",\"cache_creation_input_tokens\":" + std::to_string(create) + ",\"cache_read_input_tokens\":" +
         std::to_string(read) + ",\"output_tokens\":" + std::to_string(out) + "}},\"requestId\":\"req_sub" +
         std::to_string(n) + "\"},\"type\":\"agent_progress\",\"agentId\":\"a1\"},\"uuid\":\"u" +
         std::to_string(n) + "\",\"timestamp\":\"" + ts + "\"}\n";
}

// The total leaves out `cached`, which is already part of the input: 12000 in, 300 out and 150
// thoughts make 12450, whatever part of the input was cached.
Json gemini_message(const std::string& id, const std::string& ts, const std::string& model, int in, int out,
                    int cached, int thoughts) {
  return Json{{"id", id},
              {"timestamp", ts},
              {"type", "gemini"},
              {"content", "an answer nobody reads"},
              {"model", model},
              {"tokens",
               {{"input", in}, {"output", out}, {"cached", cached}, {"thoughts", thoughts}, {"tool", 0},
                {"total", in + out + thoughts}}}};
}

// Each test writes logs into a temporary home and calls read(), which runs the real ccusage and
// stores day records in a ledger on disk. records_of() then opens that ledger afresh, while
// lifetime() and daily() ask ccusage directly for figures to compare with. The whole fixture is
// skipped where no real ccusage can be found.
class HistoryReader : public ::testing::Test {
 protected:
  test::TempDir home;
  records::Settings settings;
  std::unique_ptr<test::EnvRunner> runner;
  std::unique_ptr<usage_tools::UsageTools> tools;
  // The map's keys are the tool names that end up in the ledger records; the second name given to
  // each detector is the slug ccusage is run with.
  detection::detectors::DetectorsByTool detectors{{"Claude Code", test::fake_detector("Claude Code", "claude")},
                                       {"Gemini CLI", test::fake_detector("Gemini CLI", "gemini")}};

  void SetUp() override {
    std::string why;
    const auto found = test::real_ccusage_dir(home.path(), why);
    // Skipping leaves SetUp early with `runner` and `tools` still null; the test body does not run
    // then, so nothing dereferences them.
    if (!found) GTEST_SKIP() << why;
    auto u = [](const fs::path& p) { return util::path_to_utf8(p); };
    settings.is_windows = platform::is_windows();
    settings.home = home.str();
    settings.db_path = home.str(".tavrolin/tavrolin.db");
    // These folders must agree with the environment given to the children below, so that the log
    // reader and ccusage look at the same files.
    settings.claude_projects_dir = u(home.path() / ".claude" / "projects");
    settings.codex_sessions_dir = u(home.path() / ".codex" / "sessions");
    settings.gemini_tmp_dir = u(home.path() / ".gemini" / "tmp");
    settings.vendor_root = records::find_vendor_root({u(*found)}, settings.is_windows);
    settings.node_bin = u(*found / records::node_exe_name(settings.is_windows));
    // Nothing creates this file, so a fallback to npx would fail instead of fetching a package.
    settings.npx_bin = home.str("npx-must-not-run");
    settings.enrichment_subprocess_timeout_seconds = 120;
    fs::create_directories(home.path() / ".tavrolin");
    runner = std::make_unique<test::EnvRunner>(std::map<std::string, std::string>{
        {"HOME", home.str()}, {"USERPROFILE", home.str()}, {"CLAUDE_CONFIG_DIR", home.str(".claude")},
        {"CODEX_HOME", home.str(".codex")}, {"NO_COLOR", "1"}});
    // `tools` works through the runner owned by the member above, so whoever replaces the runner
    // must rebuild the tools as well.
    tools = std::make_unique<usage_tools::UsageTools>(settings, *runner);
  }

  fs::path claude_log(const std::string& id) { return home.path() / ".claude" / "projects" / "-home-me-proj" / (id + ".jsonl"); }
  // There is one fixed path, so a second write_gemini() rewrites the same chat in place instead of
  // adding another.
  fs::path gemini_chat() { return home.path() / ".gemini" / "tmp" / "abc123" / "chats" / "session-2026-03-10T10-00-g1.json"; }

  void write_gemini(const std::vector<Json>& messages) {
    Json chat = {{"sessionId", "g-1"}, {"projectHash", "abc123"}, {"startTime", "2026-03-10T10:00:00.000Z"},
                 {"lastUpdated", "2026-03-11T12:00:00.000Z"}, {"messages", messages}};
    test::write_text(gemini_chat(), chat.dump());
  }

  // Ledger and log cache are new on each call, so only the database carries anything from one read
  // to the next. Tests pass false for `recut` where a changed log has to be noticed without being
  // asked for.
  HistoryReadResult read(bool recut = true) {
    ConversationLedger ledger(settings.db_path);
    logs::LogCache cache;
    const DailyReport report = [this](const std::string& slug) {
      return usage_tools::detail::run_usage_tool_json(settings, *runner, {"ccusage", slug, "daily", "--json", "--offline"}, 120);
    };
    // The range ends tomorrow by the local calendar, so today is inside it in any zone a test
    // sets.
    return read_history(settings, history_sources(detectors, *tools, report), ledger,
                        {"2000-01-01", *util::add_days(platform::local_today(), 1), recut, true, 50, {}}, &cache);
  }

  // Callers index the result by day, so they rely on the ledger returning a conversation's days in
  // ascending order.
  std::vector<LedgerRecord> records_of(const std::string& id) {
    ConversationLedger ledger(settings.db_path);
    std::vector<LedgerRecord> out;
    for (const LedgerRecord& r : ledger.records_between("2000-01-01", "2100-01-01"))
      if (r.conversation_id == id) out.push_back(r);
    return out;
  }

  // ccusage's own figure of a whole conversation.
  std::pair<std::int64_t, double> lifetime(const std::string& slug, const std::string& id) {
    // The range is wide enough to take in every reply of these tests, so the entry covers the
    // whole conversation. An unknown id is reported as a failure but does not stop the test; the
    // zeros returned make the comparisons that follow fail too.
    for (const records::UsageEntry& e : tools->fetch_ccusage_sessions(slug, "2000-01-01", "2100-01-01"))
      if (e.id == id) return {std::get<std::int64_t>(e.tokens.total()), *e.cost_to_apportion};
    ADD_FAILURE() << "no conversation " << id;
    return {0, 0};
  }

  // ccusage daily's figures per date.
  std::map<std::string, std::pair<std::int64_t, double>> daily(const std::string& slug) {
    // These figures cover all conversations of the tool on a date, not a single one.
    const Json doc = usage_tools::detail::run_usage_tool_json(settings, *runner, {"ccusage", slug, "daily", "--json", "--offline"}, 120);
    std::map<std::string, std::pair<std::int64_t, double>> out;
    // A report without a "daily" array gives an empty map, which callers catch by checking that
    // the day exists before they read it.
    if (const Json* days = util::get_array(doc, "daily"))
      for (const Json& d : *days) out[d.value("date", "")] = {d.value("totalTokens", std::int64_t{0}), d.value("totalCost", 0.0)};
    return out;
  }

  // Checks a conversation twice: its days must sum to ccusage's lifetime figure, and each day must
  // equal the daily report. The second check holds only when the conversation is the tool's only
  // one on those dates, since the daily report adds all conversations together. Tokens must agree
  // exactly, costs within one percent.
  void expect_days_add_up(const std::string& slug, const std::string& id) {
    const auto records = records_of(id);
    std::int64_t tokens = 0;
    double cost = 0;
    for (const auto& r : records) {
      tokens += r.tokens.total();
      cost += r.cost_usd.value_or(0);
    }
    const auto [their_tokens, their_cost] = lifetime(slug, id);
    EXPECT_EQ(tokens, their_tokens) << id;
    EXPECT_NEAR(cost, their_cost, their_cost * 0.01) << id;
    const auto days = daily(slug);
    for (const auto& r : records) {
      // A failed ASSERT leaves only this helper, not the calling test, but it does keep at() from
      // throwing on a missing day.
      ASSERT_TRUE(days.count(r.day)) << r.day;
      EXPECT_EQ(r.tokens.total(), days.at(r.day).first) << r.day;
      // One percent of a cost below 0.01 is less than 0.0001, so the fixed floor takes over for
      // very cheap days.
      EXPECT_NEAR(r.cost_usd.value_or(0), days.at(r.day).second, std::max(0.0001, days.at(r.day).second * 0.01))
          << r.day;
    }
  }
};

TEST_F(HistoryReader, DaysOfAConversationAddUpAndFollowEachDaysTokens) {
  TAVROLIN_IN_ZONE("UTC");
  // The 10th holds 1350 and 4970 tokens, 6320 in all; counting the repeated block would make it
  // 7670. The 11th holds 9470 and the 12th 5008, which gives the three records expected below.
  test::write_text(claude_log("c-1"),
                   claude_reply("c-1", "2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +
                       claude_reply("c-1", "2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +  // repeated block
                       claude_reply("c-1", "2026-03-10T13:00:00.000Z", 2, 300, 70, 4000, 600) +
                       claude_reply("c-1", "2026-03-11T12:00:00.000Z", 3, 20, 400, 9000, 50) +
                       claude_reply("c-1", "2026-03-12T09:00:00.000Z", 4, 8, 3000, 2000, 0));
  // Two models over two days, each day's share its own model's tokens.
  write_gemini({gemini_message("m1", "2026-03-10T10:00:05.000Z", "gemini-2.5-pro", 12000, 300, 2000, 150),
                gemini_message("m2", "2026-03-10T10:05:00.000Z", "gemini-2.5-pro", 14000, 800, 9000, 400),
                gemini_message("m3", "2026-03-11T11:00:00.000Z", "gemini-2.5-flash", 30000, 100, 20000, 60),
                gemini_message("m4", "2026-03-11T12:00:00.000Z", "gemini-2.5-flash", 31000, 200, 28000, 90)});
  const auto result = read();
  EXPECT_EQ(result.failed_sources, 0);
  ASSERT_EQ(records_of("c-1").size(), 3u);
  expect_days_add_up("claude", "c-1");
  ASSERT_EQ(records_of("g-1").size(), 2u);
  expect_days_add_up("gemini", "g-1");
  const auto g = records_of("g-1");
  // Each day used one model only, so a record listing both would mean that models were taken from
  // the whole conversation and not from the day.
  EXPECT_EQ(g[0].models, "gemini-2.5-pro");
  EXPECT_EQ(g[1].models, "gemini-2.5-flash");
  EXPECT_EQ(g[0].tool, "Gemini CLI");
  EXPECT_EQ(records_of("c-1")[0].tool, "Claude Code");

  ConversationLedger ledger(settings.db_path);
  EXPECT_EQ(ledger.progress(), (records::HistoryProgress{2, 2, false}));
}

TEST_F(HistoryReader, EchoedSubagentRepliesCountAsTheDailyReportCountsThem) {
  TAVROLIN_IN_ZONE("UTC");
  // The first day should hold the reply's 1350 tokens and one echo's 6220, 7570 together, with the
  // echo's copy left out. The second holds 480 from the other echo and 9470 from the reply. The
  // comparison is with the daily report only, not with the conversation's lifetime figure.
  test::write_text(claude_log("c-4"),
                   claude_reply("c-4", "2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +
                       claude_echo("c-4", "2026-03-10T12:00:10.000Z", 1, 900, 20, 5000, 300) +
                       claude_echo("c-4", "2026-03-10T12:00:10.000Z", 1, 900, 20, 5000, 300) +  // its copy
                       claude_echo("c-4", "2026-03-11T08:00:00.000Z", 2, 400, 80, 0, 0) +
                       claude_reply("c-4", "2026-03-11T09:00:00.000Z", 2, 20, 400, 9000, 50));
  read();
  const auto records = records_of("c-4");
  ASSERT_EQ(records.size(), 2u);
  const auto days = daily("claude");
  for (const auto& r : records) {
    ASSERT_TRUE(days.count(r.day)) << r.day;
    EXPECT_EQ(r.tokens.total(), days.at(r.day).first) << r.day;
    EXPECT_NEAR(r.cost_usd.value_or(0), days.at(r.day).second, std::max(0.0001, days.at(r.day).second * 0.01)) << r.day;
  }
  // The models are stored as one string, so their order is part of what is checked.
  EXPECT_EQ(records[0].models, "claude-sonnet-4-20250514,claude-haiku-4-5-20251001");
}

TEST_F(HistoryReader, ALogThatVanishesOrShrinksLowersNothing) {
  TAVROLIN_IN_ZONE("UTC");
  const std::string two_days = claude_reply("c-2", "2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +
                               claude_reply("c-2", "2026-03-11T12:00:00.000Z", 2, 20, 400, 9000, 50);
  test::write_text(claude_log("c-2"), two_days);
  read();
  const auto first = records_of("c-2");
  ASSERT_EQ(first.size(), 2u);

  fs::remove(claude_log("c-2"));
  // With the log gone ccusage has nothing to report for c-2, and even a read with `recut` on must
  // leave the stored days as they were.
  read();
  EXPECT_EQ(records_of("c-2"), first);

  // Rewritten shorter (a rewind): the stored days stand.
  test::write_text(claude_log("c-2"), claude_reply("c-2", "2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200));
  // The log now accounts for the first day's 1350 tokens only; taking it at its word would lose
  // the 9470 of the second day.
  read();
  EXPECT_EQ(records_of("c-2"), first);

  // Copied back with a new time, and grown: replaced by the new reading, once.
  test::write_text(claude_log("c-2"), two_days + claude_reply("c-2", "2026-03-12T12:00:00.000Z", 3, 5, 5, 5, 5));
  read(false);
  const auto grown = records_of("c-2");
  ASSERT_EQ(grown.size(), 3u);
  // The two old days must keep their totals of 1350 and 9470: adding the new reading to the stored
  // one, instead of replacing it, would double them.
  EXPECT_EQ(grown[0].tokens.total(), first[0].tokens.total());
  EXPECT_EQ(grown[1].tokens.total(), first[1].tokens.total());
  EXPECT_EQ(grown[2].tokens.total(), 20);
}

TEST_F(HistoryReader, AGeminiChatRewrittenInPlaceIsOneConversation) {
  TAVROLIN_IN_ZONE("UTC");
  write_gemini({gemini_message("m1", "2026-03-10T10:00:05.000Z", "gemini-2.5-flash", 1000, 30, 0, 10)});
  read();
  write_gemini({gemini_message("m1", "2026-03-10T10:00:05.000Z", "gemini-2.5-flash", 1000, 30, 0, 10),
                gemini_message("m2", "2026-03-10T10:01:05.000Z", "gemini-2.5-flash", 2000, 40, 500, 0)});
  // The chat now holds 1040 and 2040 tokens. Adding this reading to the stored 1040 would count
  // the first message twice, which the comparison with ccusage's own figure rules out.
  read(false);
  const auto records = records_of("g-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tokens.total(), lifetime("gemini", "g-1").first);
  // The first message alone comes to 1040, so a total above 3000 proves that the second one was
  // read as well.
  EXPECT_GT(records[0].tokens.total(), 3000);
}

TEST_F(HistoryReader, DaysFollowTheTimeZone) {
  // In this notation the sign is reversed: "UTC-9" means nine hours ahead of UTC. The first reply
  // then falls at 19:00 on the 10th and the second at 05:00 on the 11th, while under UTC both
  // would share one day.
  TAVROLIN_IN_ZONE("UTC-9");
  // 20:00 UTC on the 10th is the 11th at UTC+9.
  test::write_text(claude_log("c-3"), claude_reply("c-3", "2026-03-10T10:00:00.000Z", 1, 100, 50, 1000, 200) +
                                          claude_reply("c-3", "2026-03-10T20:00:00.000Z", 2, 20, 400, 9000, 50));
  read();
  const auto records = records_of("c-3");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].day, "2026-03-10");
  EXPECT_EQ(records[1].day, "2026-03-11");
  // This also requires the ccusage child processes to cut their days in the same zone as the
  // ledger does.
  expect_days_add_up("claude", "c-3");
}

// Two folders per tool (a second configuration folder, a copy of the first's
// conversation in it, and one of its own), listed with a blank, a relative
// and a missing entry: each conversation is read once, from one run of the
// usage tool over all the folders; the copy counts once.
TEST_F(HistoryReader, SeveralFoldersOfAToolCountEachConversationOnce) {
  TAVROLIN_IN_ZONE("UTC");
  // The two replies hold 1350 and 4970 tokens, so the conversation counts 6320 once and would
  // count 12640 if its copy were added.
  const std::string c1 = claude_reply("c-1", "2026-03-10T12:00:00.000Z", 1, 100, 50, 1000, 200) +
                         claude_reply("c-1", "2026-03-11T12:00:00.000Z", 2, 300, 70, 4000, 600);
  test::write_text(claude_log("c-1"), c1);
  const fs::path second = home.path() / "second";
  test::write_text(second / "claude" / "projects" / "-home-me-proj" / "c-1.jsonl", c1);
  test::write_text(second / "claude" / "projects" / "-home-me-other" / "c-5.jsonl",
                   claude_reply("c-5", "2026-03-11T15:00:00.000Z", 1, 10, 20, 30, 40));
  // The chat is built here and not by write_gemini(), which can write only to the first folder;
  // both files must have the same content.
  const Json chat = {{"sessionId", "g-1"}, {"projectHash", "abc123"}, {"startTime", "2026-03-10T10:00:00.000Z"},
                     {"lastUpdated", "2026-03-10T12:00:00.000Z"},
                     {"messages", {gemini_message("m1", "2026-03-10T10:00:05.000Z", "gemini-2.5-flash", 1000, 30, 0, 10)}}};
  test::write_text(gemini_chat(), chat.dump());
  test::write_text(second / "gemini" / "tmp" / "abc123" / "chats" / "session-2026-03-10T10-00-g1.json", chat.dump());

  // The separator has to be the platform's own, because a colon is part of a drive path on
  // Windows.
  const std::string sep(1, records::path_list_separator(platform::is_windows()));
  auto list = [&](const std::string& first, const fs::path& other) {
    return first + sep + " " + sep + "relative" + sep + home.str("missing") + sep + util::path_to_utf8(other);
  };
  settings.claude_projects_dir = list(settings.claude_projects_dir, second / "claude" / "projects");
  settings.gemini_tmp_dir = list(settings.gemini_tmp_dir, second / "gemini" / "tmp");
  // The children get no folder variable of ours: the folders go to the tool as the lists say.
  runner = std::make_unique<test::EnvRunner>(std::map<std::string, std::string>{
      {"HOME", home.str()}, {"USERPROFILE", home.str()}, {"NO_COLOR", "1"}});
  // The old tools were built on the runner just replaced and on the settings before the lists, so
  // they must be rebuilt before the next fetch.
  tools = std::make_unique<usage_tools::UsageTools>(settings, *runner);

  std::map<std::string, std::int64_t> tool_tokens;
  // Adding up instead of assigning makes a conversation returned twice show as a doubled figure;
  // an assignment would hide it.
  for (const records::UsageEntry& e : tools->fetch_ccusage_sessions("claude", "2026-03-01", "2026-04-01"))
    tool_tokens[e.id.value_or("")] += std::get<std::int64_t>(e.tokens.total());
  EXPECT_EQ(tool_tokens, (std::map<std::string, std::int64_t>{{"c-1", 6320}, {"c-5", 100}}));
  // Resets the counter so that the check below sees the Gemini fetch alone.
  runner->runs = 0;
  const auto gemini = tools->fetch_ccusage_sessions("gemini", "2026-03-01", "2026-04-01");
  ASSERT_EQ(gemini.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(gemini[0].tokens.total()), 1040);
  EXPECT_EQ(runner->runs, 2);  // one per folder: given both at once, the tool adds up the copy

  EXPECT_EQ(read().failed_sources, 0);
  // Sums over all days of a conversation, so a copy stored under any day would show in the total.
  auto total = [&](const std::string& id) {
    std::int64_t sum = 0;
    for (const auto& r : records_of(id)) sum += r.tokens.total();
    return sum;
  };
  EXPECT_EQ(records_of("c-1").size(), 2u);
  EXPECT_EQ(total("c-1"), 6320);
  EXPECT_EQ(total("c-5"), 100);
  EXPECT_EQ(total("g-1"), 1040);
}

}  // namespace
}  // namespace tavrolin::enrichment
