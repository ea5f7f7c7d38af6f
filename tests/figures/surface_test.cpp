// Telling Codex and Claude surfaces apart from the conversations' own logs.
#include "tavrolin/figures/surface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "enrichment/test_support.h"
#include "platform/local_time.h"
#include "support/fake_detector.h"
#include "support/session_rows.h"
#include "support/usage_entries.h"
#include "tavrolin/util/time.h"

namespace tavrolin::figures {
namespace {

using namespace detail;
using util::Json;

// Checks that the surface a conversation ran on, desktop app or command line, is read from its own
// log, and that usage entries are filtered by it. The tests write small logs of JSON lines under a
// temporary home and call the readers and filters with settings bound to that home. Codex names
// its surface in a rollout's first line, Claude in the first usable entrypoint found in a log.
// Entries that cannot be placed differ: for Codex they go to the command line, for Claude they are
// kept on both sides.
class Surface : public ::testing::Test {
 protected:
  // Has to stay the first member: members are set up in the order they are declared, and the ones
  // below build their paths from it.
  test::TempDir home;
  Settings settings = test::temp_settings(home.path());
  test::fs::path sessions = home.path() / "codex" / "sessions";
  test::fs::path archived = home.path() / "codex" / "archived_sessions";
  test::fs::path projects = home.path() / "claude" / "projects";

  // Writes the opening line that names surface and folder, then any further lines as given. Both
  // values go into the JSON unescaped, so they must not contain quotes or backslashes.
  void rollout(const test::fs::path& file, const std::string& originator, const std::string& cwd,
               const std::string& extra_lines = "") {
    test::write_text(file, R"({"timestamp":"2026-12-19T08:00:00.000Z","type":"session_meta","payload":{"originator":")" +
                               originator + R"(","cwd":")" + cwd + "\"}}\n" + extra_lines);
  }
};

UsageEntries ids(std::initializer_list<const char*> list) {
  std::vector<Json> out;
  // A null in the list stands for an entry without a session id.
  for (const char* id : list) out.push_back(id ? Json{{"sessionId", id}} : Json{{"totalTokens", 1}});
  return test::usage_entries(out);
}

std::vector<std::string> kept_ids(const UsageEntries& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.id.value_or("<none>"));
  return out;
}

TEST_F(Surface, CodexFilterSplitsDesktopFromCommandLine) {
  rollout(sessions / "2026/12/19/desk.jsonl", "Codex Desktop", "/p/desk");
  rollout(sessions / "2026/12/19/cli.jsonl", "codex_cli_rs", "/p/cli");
  test::write_text(sessions / "2026/12/19/broken.jsonl", "{not json\n");
  // The archive has no folders by date, yet the entry below asks for "2026/12/19/old": there the
  // file is found by the last part of the id alone.
  rollout(archived / "old.jsonl", "Codex Desktop", "/p/old");

  auto entries = ids({"2026/12/19/desk", "2026/12/19/cli", "2026/12/19/broken", "2026/12/19/old",
                      "2026/12/19/missing", nullptr});
  auto desktop = test::fake_detector("Codex Desktop", "codex", "Codex Desktop");
  auto cli = test::fake_detector("Codex CLI", "codex");
  EXPECT_EQ(kept_ids(filter_codex_by_surface(settings, entries, desktop.get())),
            (std::vector<std::string>{"2026/12/19/desk", "2026/12/19/old"}));
  // Unreadable, missing and unnamed conversations all land here, in the order of the input, so
  // each entry belongs to exactly one of the two sides.
  const std::vector<std::string> cli_side = {"2026/12/19/cli", "2026/12/19/broken", "2026/12/19/missing",
                                             "<none>"};
  EXPECT_EQ(kept_ids(filter_codex_by_surface(settings, entries, cli.get())), cli_side);
  // Having no detector counts as the command line.
  EXPECT_EQ(kept_ids(filter_codex_by_surface(settings, entries, nullptr)), cli_side);
}

TEST_F(Surface, RolloutMetaStartAndFolderFromLiveThenArchived) {
  rollout(archived / "r.jsonl", "Codex Desktop", "/p/archived");
  EXPECT_EQ(codex_repo(settings, "2026/12/19/r"), "/p/archived");
  EXPECT_EQ(codex_rollout_started(settings, "2026/12/19/r"), "2026-12-19T08:00:00.000Z");
  OriginatorCache cache;
  EXPECT_EQ(read_codex_originator(settings, "2026/12/19/r", cache), "Codex Desktop");
  EXPECT_EQ(cache.size(), 1u);

  // A live file with an empty first line gives nothing; the archived copy is used.
  test::write_text(sessions / "2026/12/19/r.jsonl",
                   "\n" R"({"timestamp":"2026-12-19T09:00:00Z","payload":{"cwd":"/p/live"}})" "\n");
  EXPECT_EQ(codex_repo(settings, "2026/12/19/r"), "/p/archived");
  // A readable live file wins.
  rollout(sessions / "2026/12/19/r.jsonl", "codex_cli_rs", "/p/live");
  EXPECT_EQ(codex_repo(settings, "2026/12/19/r"), "/p/live");

  // Not a rollout, empty cwd, unsafe ids: nothing.
  test::write_text(sessions / "e.jsonl", R"({"timestamp":"t","payload":{"cwd":""}})" "\n");
  EXPECT_EQ(codex_repo(settings, "e"), std::nullopt);
  EXPECT_EQ(codex_repo(settings, ""), std::nullopt);
  EXPECT_EQ(codex_repo(settings, "../../etc/passwd"), std::nullopt);
  // Without a rollout the result is an empty object and not null, so looking up a field needs no
  // check first.
  EXPECT_EQ(read_codex_rollout_meta(settings, "claude-id"), Json::object());
}

TEST_F(Surface, FirstActivityInsideAWindow) {
  // Begun on the 19th (local), resumed on the 20th.
  auto local_noon = [](const char* day) {
    return util::format_utc_iso(*platform::local_day_start(day) + 12LL * 3600 * 1000000);
  };
  // The third time is one minute after the second, so the test can tell the first activity in the
  // window from a later one.
  const std::string d19 = local_noon("2026-12-19"), d20 = local_noon("2026-12-20"),
                    d20b = util::format_utc_iso(*util::parse_iso(d20) + 60000000);
  // The line that is not JSON and the one whose timestamp is a number must be passed over without
  // ending the search.
  test::write_text(sessions / "2026/12/19/x.jsonl",
                   R"({"timestamp":")" + d19 + R"(","payload":{"originator":"codex_cli_rs"}})" "\n"
                   "garbage\n"
                   R"({"timestamp":5})" "\n"
                   R"({"timestamp":")" + d20 + R"(","payload":{}})" "\n"
                   R"({"timestamp":")" + d20b + R"(","payload":{}})" "\n");
  EXPECT_EQ(codex_first_activity_in(settings, "2026/12/19/x", "2026-12-20", "2026-12-21"), d20);
  EXPECT_EQ(codex_first_activity_in(settings, "2026/12/19/x", "2026-12-19", "2026-12-21"), d19);
  EXPECT_EQ(codex_rollout_started(settings, "2026/12/19/x"), d19);
  // The window covers the 21st alone, a day after the last line, so there is no activity to
  // report.
  EXPECT_EQ(codex_first_activity_in(settings, "2026/12/19/x", "2026-12-21", "2026-12-22"), std::nullopt);
  EXPECT_EQ(codex_first_activity_in(settings, "2026/12/19/x", "junk", "2026-12-22"), std::nullopt);
}

// A log read once is read on from where it stopped as it grows: a line
// naming the surface that arrives later, even in pieces, is found; a log
// written anew in its place is read from its start.
TEST_F(Surface, ClaudeSurfaceOfAGrowingLog) {
  const auto log = projects / "-g" / "grow.jsonl";
  test::write_text(log, "{\"type\":\"user\"}\n");
  // Each call gets an empty cache, so no answer can be a leftover from the call before; the
  // growing log has to be looked at again.
  auto ask = [&] {
    SurfaceCache cache;  // a fresh refresh each time
    return claude_surface(settings, "grow", cache);
  };
  EXPECT_EQ(ask(), std::nullopt);
  // The stream is a temporary that closes at the end of the statement, so its bytes are in the
  // file before the next question. Binary mode keeps a line end at one byte on Windows too.
  std::ofstream(log, std::ios::app | std::ios::binary) << "{\"entrypoint\":\"claude-";
  EXPECT_EQ(ask(), std::nullopt);  // half a line
  // This completes "claude-desktop" and adds a line naming the other surface, which must not win
  // because it comes later.
  std::ofstream(log, std::ios::app | std::ios::binary) << "desktop\"}\n{\"entrypoint\":\"cli\"}\n";
  EXPECT_EQ(ask(), "desktop");
  std::ofstream(log, std::ios::app | std::ios::binary) << "{\"type\":\"user\"}\n";
  EXPECT_EQ(ask(), "desktop");
  const auto next = projects / "-g" / "grow.jsonl.new";
  test::write_text(next, "{\"entrypoint\":\"cli\"}\n{\"type\":\"user\"}\n{\"type\":\"user\"}\n");
  // The path now leads to a different file, so neither the old position nor the old answer may be
  // carried over.
  std::filesystem::rename(next, log);
  EXPECT_EQ(ask(), "cli");
}

TEST_F(Surface, ClaudeSurfaceFromTheFirstEntrypoint) {
  // A summary, a blank line, a line that is not JSON and an empty entrypoint come before the first
  // usable one; the "cli" after it is ignored.
  test::write_text(projects / "-p" / "desk.jsonl",
                   "{\"type\":\"summary\"}\n\nnot json\n{\"entrypoint\":\"\"}\n"
                   "{\"entrypoint\":\"claude-desktop\"}\n{\"entrypoint\":\"cli\"}\n");
  test::write_text(projects / "-p" / "cli.jsonl", "{\"entrypoint\":\"cli\"}\n{\"entrypoint\":\"claude-desktop\"}\n");
  test::write_text(projects / "-p" / "none.jsonl", "{\"type\":\"user\"}\n");
  // Only a subagent log names the surface.
  test::write_text(projects / "-q" / "sub.jsonl", "{\"type\":\"user\"}\n");
  test::write_text(projects / "-q" / "sub" / "subagents" / "agent-1.jsonl", "{\"entrypoint\":\"sdk-desktop\"}\n");

  SurfaceCache cache;
  EXPECT_EQ(claude_surface(settings, "desk", cache), "desktop");
  EXPECT_EQ(claude_surface(settings, "cli", cache), "cli");
  EXPECT_EQ(claude_surface(settings, "none", cache), std::nullopt);
  // "sdk-desktop" counts as the desktop just as "claude-desktop" does.
  EXPECT_EQ(claude_surface(settings, "sub", cache), "desktop");
  EXPECT_EQ(claude_surface(settings, "missing", cache), std::nullopt);
  // Five ids were asked for, and the two without an answer are remembered as well.
  EXPECT_EQ(cache.size(), 5u);

  auto entries = ids({"desk", "cli", "none", "missing", nullptr});
  SessionRow terminal = test::session_row({{"source", "cli"}, {"terminal", "Windows Terminal"}});
  // The source says "cli", but the terminal names the desktop app, and that decides the side.
  SessionRow in_app = test::session_row({{"source", "cli"}, {"terminal", "Claude Desktop"}});
  SessionRow desktop_row = test::session_row({{"source", "desktop"}});
  EXPECT_EQ(kept_ids(filter_claude_by_surface(settings, entries, terminal)),
            (std::vector<std::string>{"cli", "none", "missing", "<none>"}));
  EXPECT_EQ(kept_ids(filter_claude_by_surface(settings, entries, in_app)),
            (std::vector<std::string>{"desk", "none", "missing", "<none>"}));
  EXPECT_EQ(kept_ids(filter_claude_by_surface(settings, entries, desktop_row)),
            (std::vector<std::string>{"desk", "none", "missing", "<none>"}));
  // A row with no source and no terminal is treated as a command line session.
  EXPECT_EQ(kept_ids(filter_claude_by_surface(settings, entries, SessionRow{})),
            (std::vector<std::string>{"cli", "none", "missing", "<none>"}));
}

}  // namespace
}  // namespace tavrolin::figures
