// The Copilot session reader on small session-state trees.
#include "tavrolin/logs/copilot_usage.h"

#include <gtest/gtest.h>

#include "support/usage_entries.h"
#include "support/zone_scope.h"
#include "usage_tools/runner_support.h"

using namespace tavrolin;
using namespace tavrolin::logs;
using test::TempDir;
using test::write_text;
using util::Json;

namespace {

namespace fs = std::filesystem;

// Points the settings at a session-state folder that does not exist until a test writes the first
// file into it; the missing-root test depends on that.
class CopilotReader : public ::testing::Test {
 protected:
  void SetUp() override { settings.copilot_session_state_dir = (dir.path() / "session-state").string(); }
  fs::path folder(const std::string& id) const { return dir.path() / "session-state" / id; }
  void events(const std::string& id, const std::string& text) const { write_text(folder(id) / "events.jsonl", text); }
  void workspace(const std::string& id, const std::string& text) const {
    write_text(folder(id) / "workspace.yaml", text);
  }
  // Keeps the order read_sessions returns, so the comparisons check the order of the entries as
  // well as the selection.
  std::vector<std::string> ids(const std::string& since, const std::string& until) const {
    std::vector<std::string> out;
    for (const auto& e : copilot::read_sessions(settings, since, until)) out.push_back(e.id.value_or(""));
    return out;
  }

  TempDir dir;
  records::Settings settings;
};

// The stamp is inserted as given, which lets a test pass text that is no date.
std::string event_at(const std::string& ts) {
  return R"({"type":"user.message","timestamp":")" + ts + R"(","data":{"content":"never read"}})" "\n";
}

TEST_F(CopilotReader, EntryFromEventsAndWorkspace) {
  // Output is 10 + 20 + 30 = 60: the quoted "40" is no number. Messages are the distinct text ids
  // r1 and r2, so the numeric id 7 does not count. The line whose data is a string still supplies
  // the first activity, 08:59:59, although it is not the first line. The torn line is dropped with
  // its 09:05 stamp, leaving 09:04 as the last activity.
  events("conv-1",
         R"({"type":"session.start","timestamp":"2026-08-10T09:00:00.000Z","data":{"selectedModel":"gpt-5-mini"}})" "\n"
         R"({"type":"assistant.message","timestamp":"2026-08-10T09:01:00.000Z","data":{"outputTokens":10,"requestId":"r1","content":"secret"}})" "\n"
         "not json at all\n"
         "\n"
         R"({"type":"assistant.message","timestamp":"2026-08-10T09:02:00.000Z","data":{"outputTokens":20,"requestId":"r1"}})" "\n"
         R"({"type":"assistant.message","timestamp":"2026-08-10T09:03:00.000Z","data":{"outputTokens":30,"requestId":"r2"}})" "\n"
         R"({"type":"assistant.message","timestamp":"2026-08-10T09:04:00.000Z","data":{"outputTokens":"40","requestId":7}})" "\n"
         R"(["an array line"])" "\n"
         R"({"type":"assistant.message","timestamp":"2026-08-10T08:59:59.000Z","data":"not an object"})" "\n"
         R"({"type":"assistant.message","timestamp":"2026-08-10T09:05:00.000Z","data":{"outputTokens":5)");  // torn last line
  // The cwd value keeps its colon and backslashes but loses the trailing spaces and the carriage
  // return.
  workspace("conv-1", "id: conv-1\nsummary: a: b\ncwd: C:\\Users\\me\\proj  \r\nbranch: main\n");
  auto entry = copilot::detail::read_conversation_folder(folder("conv-1"));
  ASSERT_TRUE(entry.has_value());
  const Json expected = Json::parse(R"({
    "sessionId":"conv-1","firstActivity":"2026-08-10T08:59:59.000Z","lastActivity":"2026-08-10T09:04:00.000Z",
    "inputTokens":0,"outputTokens":60,"cacheReadTokens":0,"cacheCreationTokens":0,"totalTokens":60,
    "totalCost":null,"modelsUsed":["gpt-5-mini"],"messages":2,"projectPath":"C:\\Users\\me\\proj"})");
  EXPECT_EQ(*entry, test::usage_entry(expected));  // as a tool's entry of the same figures reads
}

TEST_F(CopilotReader, ModelFromTheFirstStartThatNamesOne) {
  struct Case {
    std::string lines;
    Json models;
  };
  // An empty or non-text selectedModel counts as not given: the reader then tries the field at the
  // top level of the event, and after that the next start. Once a name is found, later starts do
  // not replace it.
  const std::vector<Case> cases = {
      {R"({"type":"session.start","timestamp":"t1","data":{}})" "\n"
       R"({"type":"session.start","timestamp":"t2","data":{"selectedModel":"claude-sonnet-4.5"}})" "\n",
       Json::parse(R"(["claude-sonnet-4.5"])")},
      {R"({"type":"session.start","timestamp":"t1","data":{"selectedModel":""},"selectedModel":"top-level"})" "\n",
       Json::parse(R"(["top-level"])")},
      {R"({"type":"session.start","timestamp":"t1","data":{"selectedModel":42}})" "\n"
       R"({"type":"session.start","timestamp":"t2","data":{"selectedModel":"later"}})" "\n",
       Json::parse(R"(["later"])")},
      {R"({"type":"session.start","timestamp":"t1","data":{"selectedModel":"first"}})" "\n"
       R"({"type":"session.start","timestamp":"t2","data":{"selectedModel":"second"}})" "\n",
       Json::parse(R"(["first"])")},
      {R"({"type":"assistant.message","timestamp":"t1","data":{"outputTokens":1}})" "\n", Json::array()},
  };
  for (const auto& c : cases) {
    // Reuses one folder, so each case relies on the write replacing the earlier text; otherwise
    // the first case's model would win in all that follow.
    events("m", c.lines);
    auto entry = copilot::detail::read_conversation_folder(folder("m"));
    ASSERT_TRUE(entry.has_value()) << c.lines;
    EXPECT_EQ(entry->model_names, c.models.get<std::vector<std::string>>()) << c.lines;
    // No message here has a request id. The stamps "t1" and "t2" are no dates, yet an entry is
    // returned: only the selection by window needs a readable date.
    EXPECT_EQ(entry->messages, records::Value{std::int64_t{0}});
  }
}

TEST_F(CopilotReader, WorkspaceCwdLine) {
  // The key must be lower case and start its line; the first such line wins, and quotes stay part
  // of the value. The byte order mark is a separate literal because a hex escape takes in every
  // hex digit that follows, and the "c" of "cwd" is one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"cwd: /home/me/proj\n", "/home/me/proj"},
      {"\xEF\xBB\xBF" "cwd: /bom\n", "/bom"},
      {"cwd:\n", std::nullopt},
      {"cwd:    \r\n", std::nullopt},
      {"  cwd: /indented\n", std::nullopt},
      {"CWD: /upper\n", std::nullopt},
      {"name: x\ncwd: \"/quoted\"\ncwd: /second\n", "\"/quoted\""},
      {"cwd:/no/space", "/no/space"},
      {"other: 1\n", std::nullopt},
  };
  for (const auto& [text, cwd] : cases) {
    workspace("w", text);
    EXPECT_EQ(copilot::detail::workspace_cwd(folder("w")), cwd) << text;
  }
  EXPECT_EQ(copilot::detail::workspace_cwd(folder("none")), std::nullopt);
}

TEST_F(CopilotReader, WindowKeepsConversationsByTheirLastActivity) {
  // Stamps are at noon UTC, which keeps the same date in zones from twelve hours west to just
  // under twelve hours east, so this test sets no zone.
  events("a-before", event_at("2026-08-09T12:00:00Z"));
  events("b-on-since", event_at("2026-08-05T12:00:00Z") + event_at("2026-08-10T12:00:00Z"));
  events("c-inside", event_at("2026-08-11T12:00:00Z"));
  events("d-on-until", event_at("2026-08-10T12:00:00Z") + event_at("2026-08-12T12:00:00Z"));
  events("e-no-stamp", R"({"type":"assistant.message","data":{"outputTokens":5}})" "\n");
  workspace("f-workspace-only", "cwd: /x\n");
  events("g-bad-stamp", event_at("yesterday"));
  write_text(dir.path() / "session-state" / "h-file.jsonl", event_at("2026-08-10T12:00:00Z"));
  // Only the last activity decides. "b-on-since" began days earlier but ended on the first date,
  // so it is in; "d-on-until" was active on that date too but ended on the exclusive end date, so
  // it is out. Conversations without a readable stamp, and the plain file beside the folders, are
  // left out.
  EXPECT_EQ(ids("2026-08-10", "2026-08-12"), (std::vector<std::string>{"b-on-since", "c-inside"}));
  auto entries = copilot::read_sessions(settings, "2026-08-10", "2026-08-12");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].project_path);
}

TEST_F(CopilotReader, MissingRootUnreadableOrUndecodableFilesGiveNothing) {
  EXPECT_TRUE(copilot::read_sessions(settings, "2026-08-10", "2026-08-12").empty());
  settings.copilot_session_state_dir = "";
  EXPECT_TRUE(copilot::read_sessions(settings, "2026-08-10", "2026-08-12").empty());
  // Restores the folder cleared just above; without it the files below would be written but not
  // looked for.
  SetUp();
  // One byte that is not UTF-8 drops the whole conversation, even though its first line is sound.
  events("bad-utf8", event_at("2026-08-10T12:00:00Z") + "{\"type\":\"x\",\"timestamp\":\"2026-08-10T13:00:00Z\xFF\"}\n");
  events("crlf", "\xEF\xBB\xBF" + std::string(R"({"type":"assistant.message","timestamp":"2026-08-10T12:00:00Z","data":{"outputTokens":3,"requestId":"q"}})") + "\r\n");
  // Ten thousand open brackets must cost only their own line: the event after it still dates the
  // conversation.
  events("deep", std::string(10000, '[') + "\n" + event_at("2026-08-10T12:00:00Z"));
  // The long line holds 33 << 20 = 34,603,008 letters and no timestamp, so the conversation can be
  // listed only if the line after it is still read.
  events("huge", "{\"type\":\"x\",\"data\":\"" + std::string(33u << 20, 'a') + "\"}\n" + event_at("2026-08-10T12:00:00Z"));
  EXPECT_EQ(ids("2026-08-10", "2026-08-11"), (std::vector<std::string>{"crlf", "deep", "huge"}));
  auto crlf = copilot::detail::read_conversation_folder(folder("crlf"));
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(crlf->tokens[records::TokenFigure::Output], records::Value{std::int64_t{3}});
  EXPECT_EQ(crlf->messages, records::Value{std::int64_t{1}});
  EXPECT_EQ(copilot::detail::read_conversation_folder(folder("absent")), std::nullopt);
}

TEST_F(CopilotReader, ActivityDateIsLocalEast) {
  // POSIX zone strings count westward, so "UTC-2" is two hours ahead of UTC: 23:30 on the 10th
  // becomes 01:30 on the 11th.
  TAVROLIN_IN_ZONE("UTC-2");
  events("late", event_at("2026-08-10T23:30:00Z"));
  EXPECT_TRUE(ids("2026-08-10", "2026-08-11").empty());
  EXPECT_EQ(ids("2026-08-11", "2026-08-12"), std::vector<std::string>{"late"});
}

TEST_F(CopilotReader, ActivityDateIsLocalWest) {
  // Five hours behind UTC by the same sign rule: 23:30 becomes 18:30, still the 10th.
  TAVROLIN_IN_ZONE("UTC+5");
  events("late", event_at("2026-08-10T23:30:00Z"));
  EXPECT_EQ(ids("2026-08-10", "2026-08-11"), std::vector<std::string>{"late"});
  EXPECT_TRUE(ids("2026-08-11", "2026-08-12").empty());
}

}  // namespace
