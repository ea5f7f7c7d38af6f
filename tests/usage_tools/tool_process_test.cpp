// The usage-tool runner with real child processes: the fake tool standing in
// for npx, and the real ccusage from the local tool directory on small log
// trees under a temporary home.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/usage_entries.h"
#include "support/zone_scope.h"
#include "tavrolin/records/usage_tool_health.h"
#include "tavrolin/usage_tools/usage_tools.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/strings.h"
#include "usage_tools/runner_support.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
using records::TokenFigure;
using namespace tavrolin::usage_tools::detail;
using test::EnvRunner;
using test::TempDir;
using test::write_text;
using util::Json;

namespace {

namespace fs = std::filesystem;

// Settings whose npx fallback is the fake tool; FAKE_TOOL tells it what to do.
records::Settings fake_npx_settings() {
  // vendor_root stays unset here, so a run with these settings goes straight to npx_bin. The
  // Node.js fallback test takes the same base and adds vendor_root and node_bin to it.
  records::Settings s;
  s.npx_bin = test::fake_tool();
  s.aiusage_package = "@example/aiusage-cli";
  s.enrichment_subprocess_timeout_seconds = 30;
  s.is_windows = platform::is_windows();
  return s;
}

// Turns the outcome of one Claude fetch into text that a table of cases can compare. Only
// EnrichmentRunError is caught, so an exception of another type escapes and fails the calling
// test. The marker returned after a successful run must stay different from every message the
// cases expect.
std::string message_of(const records::Settings& s, EnvRunner& runner) {
  try {
    fetch_ccusage_sessions(s, runner, "claude", "2026-03-01", "2026-03-02", {});
  } catch (const records::EnrichmentRunError& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(ToolProcess, FailuresOfARealChild) {
  TempDir dir;
  // The blank first line, the indentation and the mixed line ends must all be gone from the
  // message, which is compared exactly below.
  write_text(dir.path() / "err.txt", "\r\n   ccusage: something broke  \r\n\n");
  write_text(dir.path() / "text.txt", "Usage: ccusage [options]\n");
  // Pairs of fake tool script and exact message. With nothing on standard error the exit status is
  // reported; when the child wrote an error text, that text takes its place. Output that is not
  // JSON is a failure of its own, even where the script asks for no failing exit status.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--exit 2", "ccusage exited 2"},
      {"--err-file " + (dir.path() / "err.txt").string() + " --exit 1", "ccusage: something broke"},
      {"--out-file " + (dir.path() / "text.txt").string(), "unparsable ccusage output"},
      {"--flood 3000000", "unparsable ccusage output"},
  };
  records::Settings s = fake_npx_settings();
  for (const auto& [script, message] : cases) {
    // The script reaches the child through its extra variables, so each case needs a runner built
    // with its own FAKE_TOOL.
    EnvRunner runner({{"FAKE_TOOL", script}});
    EXPECT_EQ(message_of(s, runner), message) << script;
  }
  // Half a second against a child told to sleep for 30: the run has to be ended by the limit, not
  // by the child finishing. Only a fragment of the message is matched, which leaves the rest of
  // the wording free.
  s.enrichment_subprocess_timeout_seconds = 0.5;
  EnvRunner slow({{"FAKE_TOOL", "--sleep 30"}});
  EXPECT_NE(message_of(s, slow).find("timed out"), std::string::npos);

  // A program that cannot be started must surface as the same exception type as one that ran and
  // failed. The text is left open; the check is only that a failure was raised.
  s.npx_bin = (dir.path() / "no-npx-here").string();
  // No script is given, because the fake tool is never reached.
  EnvRunner missing(std::map<std::string, std::string>{});
  EXPECT_NE(message_of(s, missing), "<no failure>");
}

TEST(ToolProcess, FallbackRunsNpxWithThePinnedVersionAndTheToolsArguments) {
  TempDir dir;
  auto log = dir.path() / "calls.log";
  write_text(dir.path() / "out.json", R"({"sessions":[{"sessionId":"s-1","totalTokens":3}]})");
  EnvRunner runner({{"FAKE_TOOL", "--log " + log.string() + " --out-file " + (dir.path() / "out.json").string()}});
  UsageTools tools(fake_npx_settings(), runner, {});
  // The end day is exclusive for the caller: 2026-03-01 to 2026-03-02 asks for one day, which is
  // why the logged --until below repeats 2026-03-01.
  auto entries = tools.fetch_ccusage_sessions("codex", "2026-03-01", "2026-03-02");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "s-1");
  // The log holds the arguments joined by the byte 0x1f, followed by the script's own options,
  // which are cut off at --log. The expected literals are split after some \x1f because a hex
  // escape takes in every hex digit that follows: "\x1fccusage" or "\x1f2026" in one piece would
  // be read as a different, longer escape.
  std::string line = test::read_text(log);
  // Codex's --until names the last day asked for.
  EXPECT_EQ(line.substr(0, line.find("\x1f--log")),
            "--yes\x1f" "ccusage@20.0.20\x1f" "codex\x1fsession\x1f--json\x1f--since\x1f" "2026-03-01\x1f--until\x1f" "2026-03-01");
}

// A native ccusage that cannot start on this system runs as Node.js with the
// same package; with neither, the run fails and the process's record of the
// usage tools says so until a run starts again.
TEST(ToolProcess, ANativeToolThatCannotStartFallsBackToNodeAndNoToolIsSaid) {
  TempDir dir;
  const fs::path vendor = dir.path() / "tools";
  const fs::path bin = vendor / "node_modules" / "@ccusage" / "ccusage-test" / "bin";
  const std::string exe = platform::is_windows() ? "ccusage.exe" : "ccusage";
  // Windows: the real ccusage.exe without the library it needs (the fault
  // Wine showed); anywhere: a file that is no program at all.
  std::string why;
  // Unlike the RealCcusage fixture, a missing real installation does not skip this test: `why`
  // goes unread and the text file below serves as the broken program instead.
  const auto real = test::real_ccusage_dir(dir.path() / "real", why);
  const fs::path real_exe =
      real ? *real / "node_modules" / "@ccusage" / "ccusage-win32-x64" / "bin" / "ccusage.exe" : fs::path();
  fs::create_directories(bin);
  // `real` is tested before the path is used, since real_exe is empty without an installation.
  // Only the executable is copied, not the files beside it.
  if (platform::is_windows() && real && fs::exists(real_exe))
    fs::copy_file(real_exe, bin / exe);
  else
    write_text(bin / exe, "this is not a program\n");
  // On POSIX a freshly written file has no execute permission. Without this step the start could
  // fail for that reason, and not because the contents are no program.
  ensure_executable(util::path_to_utf8(bin / exe), platform::is_windows());
  write_text(vendor / "node_modules" / "ccusage" / "package.json", R"({"name":"ccusage","bin":{"ccusage":"src/cli.js"}})");
  // The contents never matter: the fake tool takes the place of Node.js and only receives this
  // path as an argument.
  write_text(vendor / "node_modules" / "ccusage" / "src" / "cli.js", "// the package's script\n");

  records::Settings s = fake_npx_settings();
  s.vendor_root = util::path_to_utf8(vendor);
  s.node_bin = test::fake_tool();  // stands in for Node.js
  // Nothing exists at this path, so falling through to npx would fail. The session returned below
  // can therefore only have come by way of node_bin.
  s.npx_bin = util::path_to_utf8(dir.path() / "npx-must-not-run");
  const fs::path log = dir.path() / "calls.log";
  write_text(dir.path() / "out.json", R"({"sessions":[{"sessionId":"s-1","totalTokens":3}]})");
  EnvRunner runner({{"FAKE_TOOL", "--log " + log.string() + " --out-file " + (dir.path() / "out.json").string()}});

  const auto entries = fetch_ccusage_sessions(s, runner, "codex", "2026-03-01", "2026-03-02", {});
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, "s-1");
  // Searched for inside the line, not compared from its start, because the script's full path in
  // the temporary directory comes before cli.js.
  const std::string line = test::read_text(log);
  // Node.js ran the package's script with the tool's arguments.
  EXPECT_NE(line.find("cli.js\x1f" "codex\x1fsession\x1f--json"), std::string::npos)
      << line;
  // The failed native start must leave no problem behind once Node.js has answered. The record
  // belongs to the whole process, so the three phases of this test depend on their order.
  EXPECT_FALSE(records::usage_tool_health().problem().has_value());

  // No Node.js either: no usage tool can run, and that is said.
  s.node_bin = util::path_to_utf8(dir.path() / "no-node-here");
  // Now the native file and Node.js both fail to start, and npx_bin leads nowhere either.
  EXPECT_THROW(fetch_ccusage_sessions(s, runner, "codex", "2026-03-01", "2026-03-02", {}), records::EnrichmentRunError);
  const auto problem = records::usage_tool_health().problem();
  ASSERT_TRUE(problem.has_value());
  EXPECT_TRUE(problem->starts_with("ccusage cannot start: ")) << *problem;

  // A run that starts again clears it.
  s.node_bin = test::fake_tool();
  // Only node_bin is restored and the native file is still broken, so a start through the fallback
  // is enough to clear the record.
  EXPECT_EQ(fetch_ccusage_sessions(s, runner, "codex", "2026-03-01", "2026-03-02", {}).size(), 1u);
  EXPECT_FALSE(records::usage_tool_health().problem().has_value());
}

// The real ccusage on a temporary home with one conversation per tool.
class RealCcusage : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in here returns early, and googletest then leaves out the test body.
  // The tests may therefore rely on vendor_root and `home` being set.
  void SetUp() override {
    home_ = std::make_unique<TempDir>();
    std::string why;
    const auto found = tavrolin::test::real_ccusage_dir(home_->path(), why);
    if (!found) GTEST_SKIP() << why;
    const fs::path vendor = *found;
    settings_.is_windows = platform::is_windows();
    settings_.vendor_root = records::find_vendor_root({vendor.string()}, settings_.is_windows);
    ASSERT_TRUE(settings_.vendor_root.has_value());
    settings_.node_bin = (vendor / records::node_exe_name(settings_.is_windows)).string();
    // A path with nothing behind it: a broken local installation must fail the test instead of
    // passing with a package fetched by npx.
    settings_.npx_bin = (home_->path() / "npx-must-not-run").string();
    settings_.enrichment_subprocess_timeout_seconds = 120;
    home = home_->path() / "home";
    fs::create_directories(home);
    // Must lie in the same home that runner() hands to the child, since the tool finds the Gemini
    // logs through that home while the log readers use this setting.
    settings_.gemini_tmp_dir = (home / ".gemini" / "tmp").string();
  }

  // HOME and USERPROFILE cover both kinds of system, and the two tool folders override whatever
  // the developer's own environment names. TZ applies to the child only, so a test can move its
  // own process to another zone while the tool keeps counting days in UTC. Each call builds a new
  // runner with its own count of runs.
  EnvRunner runner() const {
    std::string h = home.string();
    return EnvRunner({{"HOME", h},
                      {"USERPROFILE", h},
                      {"CLAUDE_CONFIG_DIR", (home / ".claude").string()},
                      {"CODEX_HOME", (home / ".codex").string()},
                      {"TZ", "UTC"},
                      {"NO_COLOR", "1"}});
  }

  records::Settings settings_;
  fs::path home;

 private:
  // The temporary directory that `home` lies in. `home` is a plain path, so this has to stay alive
  // until the test ends.
  std::unique_ptr<TempDir> home_;
};

// Two replies of one conversation on consecutive days, with different message and request ids so
// that neither passes for a repeat of the other. The expected figures are their sums, for example
// 100 + 10 input tokens.
const char* kClaudeLog =
    R"({"type":"assistant","timestamp":"2026-03-10T12:00:00.000Z","sessionId":"c-1","requestId":"req_1","cwd":"/home/me/proj","version":"2.0.0","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","usage":{"input_tokens":100,"output_tokens":50,"cache_read_input_tokens":1000,"cache_creation_input_tokens":200}}})"
    "\n"
    R"({"type":"assistant","timestamp":"2026-03-11T12:00:00.000Z","sessionId":"c-1","requestId":"req_2","cwd":"/home/me/proj","version":"2.0.0","message":{"id":"msg_2","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})"
    "\n";

TEST_F(RealCcusage, ClaudeConversationWithLifetimeTotals) {
  write_text(home / ".claude" / "projects" / "-home-me-proj" / "c-1.jsonl", kClaudeLog);
  auto r = runner();
  auto entries = fetch_ccusage_sessions(settings_, r, "claude", "2026-03-11", "2026-03-12", {});
  ASSERT_EQ(entries.size(), 1u);
  const records::UsageEntry& e = entries[0];
  EXPECT_EQ(e.id, "c-1");
  // The name of the folder under projects, not the "cwd" recorded in the log lines, which is
  // /home/me/proj.
  EXPECT_EQ(e.project_path, "-home-me-proj");
  EXPECT_EQ(e.tokens[TokenFigure::Input], records::Value{std::int64_t{110}});  // both days: the conversation's lifetime
  EXPECT_EQ(e.tokens[TokenFigure::Output], records::Value{std::int64_t{55}});
  EXPECT_EQ(e.tokens[TokenFigure::CacheRead], records::Value{std::int64_t{1000}});
  EXPECT_EQ(e.tokens[TokenFigure::CacheCreation], records::Value{std::int64_t{200}});
  // 110 + 55 + 1000 + 200: cache tokens count towards the total.
  EXPECT_EQ(e.tokens.total(), records::Value{std::int64_t{1365}});
  EXPECT_EQ(e.first_activity, "2026-03-10T12:00:00.000Z");
  EXPECT_EQ(e.last_activity, "2026-03-11T12:00:00.000Z");
  EXPECT_EQ(e.model_names, (std::vector<std::string>{"claude-sonnet-4-20250514"}));
  EXPECT_TRUE(e.cost_to_apportion);  // a numeric "totalCost"
  // A JSON number may arrive as an integer or a floating-point value, so both are accepted. The
  // amount itself is not checked.
  EXPECT_TRUE(std::holds_alternative<double>(e.cost) || std::holds_alternative<std::int64_t>(e.cost));
  ASSERT_EQ(e.breakdowns.size(), 1u);
  EXPECT_EQ(e.breakdowns[0].model_name, "claude-sonnet-4-20250514");

  // What the tool printed reaches the caller unchanged.
  platform::ChildRequest direct;
  // Runs the tool without the fetch function, as a second source for the same entries. The dates
  // only need to take in 2026-03-11, the day of last activity, because the totals cover the whole
  // conversation whatever the window.
  direct.argv = tool_argv(settings_, {"ccusage", "claude", "session", "--json", "--since", "2026-03-11", "--until",
                                      "2026-03-12"});
  auto printed = r.run(direct);
  ASSERT_EQ(printed.exit_code, 0) << printed.stderr_text;
  EXPECT_EQ(entries, test::usage_entries(Json::parse(printed.stdout_text)["sessions"].get<std::vector<Json>>()));

  // The tool picks by the day of last activity; the agent asks up to today,
  // so the window of its first day alone still finds the conversation
  // active on it, and a day it was idle finds nothing.
  auto first_day = fetch_ccusage_sessions(settings_, r, "claude", "2026-03-10", "2026-03-11", {});
  ASSERT_EQ(first_day.size(), 1u);
  EXPECT_EQ(first_day[0], e);
  EXPECT_TRUE(fetch_ccusage_sessions(settings_, r, "claude", "2026-03-12", "2026-03-13", {}).empty());
  // The end day is excluded, so this window covers the 8th and 9th. The tool, asked up to today,
  // would still list the conversation; it drops out because its first activity is on the 10th.
  EXPECT_TRUE(fetch_ccusage_sessions(settings_, r, "claude", "2026-03-08", "2026-03-10", {}).empty());
}

// Five hours west of UTC an evening reply falls on the next UTC day, which is
// the day the tool picks the conversation by; the agent asks by local days.
TEST_F(RealCcusage, ConversationsArePickedByTheLocalDayOfTheirLastActivity) {
  // POSIX zone strings count westwards, so "UTC+5" is five hours behind UTC, and 02:00 UTC on the
  // 11th is 21:00 local time on the 10th.
  TAVROLIN_IN_ZONE("UTC+5");
  write_text(home / ".claude" / "projects" / "-home-me-proj" / "c-9.jsonl",
             R"({"type":"assistant","timestamp":"2026-03-11T02:00:00.000Z","sessionId":"c-9","requestId":"req_9","cwd":"/home/me/proj","version":"2.0.0","message":{"id":"msg_9","type":"message","role":"assistant","model":"claude-sonnet-4-20250514","usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})"
             "\n");
  auto r = runner();
  auto evening = fetch_ccusage_sessions(settings_, r, "claude", "2026-03-10", "2026-03-11", {});
  ASSERT_EQ(evening.size(), 1u);
  EXPECT_EQ(evening[0].id, "c-9");
  // By the tool's UTC day this window would match. The empty answer shows that the local day
  // decides in the end.
  EXPECT_TRUE(fetch_ccusage_sessions(settings_, r, "claude", "2026-03-11", "2026-03-12", {}).empty());
}

TEST_F(RealCcusage, CodexRolloutIdIsItsRelativePath) {
  write_text(home / ".codex" / "sessions" / "2026" / "03" / "12" / "rollout-2026-03-12T10-00-00-aaaa.jsonl",
             R"({"timestamp":"2026-03-12T10:00:00.000Z","type":"session_meta","payload":{"id":"aaaa","timestamp":"2026-03-12T10:00:00.000Z","cwd":"/home/me/proj","originator":"codex_cli_rs","cli_version":"0.50.0"}})"
             "\n"
             R"({"timestamp":"2026-03-12T10:00:01.000Z","type":"turn_context","payload":{"cwd":"/home/me/proj","model":"gpt-5"}})"
             "\n"
             R"({"timestamp":"2026-03-12T10:00:05.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"cached_input_tokens":800,"output_tokens":100,"reasoning_output_tokens":20,"total_tokens":1100},"last_token_usage":{"input_tokens":1000,"cached_input_tokens":800,"output_tokens":100,"reasoning_output_tokens":20,"total_tokens":1100},"model_context_window":272000}}})"
             "\n"
             R"({"timestamp":"2026-03-12T11:00:05.000Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":3000,"cached_input_tokens":2000,"output_tokens":300,"reasoning_output_tokens":40,"total_tokens":3300},"last_token_usage":{"input_tokens":2000,"cached_input_tokens":1200,"output_tokens":200,"reasoning_output_tokens":20,"total_tokens":2200},"model_context_window":272000}}})"
             "\n");
  auto r = runner();
  auto entries = fetch_ccusage_sessions(settings_, r, "codex", "2026-03-12", "2026-03-13", {});
  ASSERT_EQ(entries.size(), 1u);
  // The path below sessions without its extension, with forward slashes on every system, and not
  // the "aaaa" from the session_meta line.
  EXPECT_EQ(entries[0].id, "2026/03/12/rollout-2026-03-12T10-00-00-aaaa");
  EXPECT_EQ(entries[0].last_activity, "2026-03-12T11:00:05.000Z");
  // total_token_usage is a running figure: the second event's 3300 already contains the first
  // one's 1100, and adding both would give 4400. Cached and reasoning tokens are parts of input
  // and output, so 3000 + 300 is the whole.
  EXPECT_EQ(entries[0].tokens.total(), records::Value{std::int64_t{3300}});
  EXPECT_NE(std::find(entries[0].model_names.begin(), entries[0].model_names.end(), "gpt-5"),
            entries[0].model_names.end());
}

TEST_F(RealCcusage, GeminiEntryGetsItsActivityWindow) {
  write_text(home / ".gemini" / "tmp" / "abc123" / "chats" / "session-2026-03-12T10-00-g1.json",
             R"({"sessionId":"g-111","projectHash":"abc123","startTime":"2026-03-12T10:00:00.000Z","lastUpdated":"2026-03-12T10:05:00.000Z","messages":[{"id":"m1","timestamp":"2026-03-12T10:00:00.000Z","type":"user","content":"hi"},{"id":"m2","timestamp":"2026-03-12T10:01:00.000Z","type":"gemini","content":"hello","model":"gemini-2.5-pro","tokens":{"input":500,"output":40,"cached":100,"thoughts":10,"tool":0,"total":550}}]})");
  auto r = runner();
  // The transcript is read by the log readers under gemini_tmp_dir.
  UsageTools tools(settings_, r);
  auto entries = tools.fetch_ccusage_sessions("gemini", "2026-03-12", "2026-03-13");
  ASSERT_EQ(entries.size(), 1u);
  // Taken from sessionId inside the file; the file name only carries "g1".
  EXPECT_EQ(entries[0].id, "g-111");
  EXPECT_EQ(entries[0].first_activity, "2026-03-12T10:00:00.000Z");
  // The time of the last message, not the transcript's lastUpdated, which is four minutes later.
  EXPECT_EQ(entries[0].last_activity, "2026-03-12T10:01:00.000Z");
  // Gemini's input count includes the cached tokens: 500 - 100 leaves 400, and the 100 is reported
  // as cache reads.
  EXPECT_EQ(entries[0].tokens[TokenFigure::Input], records::Value{std::int64_t{400}});
  EXPECT_EQ(entries[0].tokens[TokenFigure::CacheRead], records::Value{std::int64_t{100}});
}

TEST_F(RealCcusage, EmptyLogFolderGivesNoEntriesAndAMissingOneTheToolsMessage) {
  auto r = runner();
  try {
    // Has to come before the folder is created below: SetUp makes only `home`, so
    // CLAUDE_CONFIG_DIR still names a folder that does not exist.
    fetch_ccusage_sessions(settings_, r, "claude", "2026-03-11", "2026-03-12", {});
    ADD_FAILURE() << "a missing Claude folder did not fail";
  } catch (const records::EnrichmentRunError& e) {
    // The tool's own standard error, trimmed.
    std::string message = e.what();
    EXPECT_NE(message.find("Claude"), std::string::npos) << message;
    EXPECT_EQ(message, std::string(util::trim(message)));
  }
  fs::create_directories(home / ".claude" / "projects");
  EXPECT_TRUE(fetch_ccusage_sessions(settings_, r, "claude", "2026-03-11", "2026-03-12", {}).empty());
  // One run for each fetch: the failure was not retried another way, and the empty list came from
  // the tool itself and not from a shortcut.
  EXPECT_EQ(r.runs.load(), 2);
}

}  // namespace
