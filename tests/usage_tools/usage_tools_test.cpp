// Locating the usage tools, building their command lines and reading their
// output. A scripted ChildRunner stands in for the child process here; the
// real runner is exercised in tool_process_test.cpp.
#include "tavrolin/usage_tools/usage_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <filesystem>

#include "support/usage_entries.h"
#include "support/zone_scope.h"
#include "usage_tools/runner_support.h"

using namespace tavrolin;
using namespace tavrolin::usage_tools;
using records::TokenFigure;
using namespace tavrolin::usage_tools::detail;
using platform::ChildOutcome;
using platform::ChildRequest;
using platform::ChildResult;
using test::TempDir;
using test::write_text;
using util::Json;
using Argv = std::vector<std::string>;

namespace {

namespace fs = std::filesystem;

// Answers runs from a queue and records every request.
class ScriptedRunner : public platform::ChildRunner {
 public:
  // The request is stored before an answer is chosen, so runs can be counted even when the code
  // under test throws afterwards. With no answers queued the run succeeds with an empty JSON
  // object. A surplus run therefore raises no error here, and tests that expect no run must check
  // that requests is empty.
  ChildResult run(const ChildRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return exited(0, "{}");
    ChildResult r = answers.front();
    answers.pop_front();
    return r;
  }
  // A non-zero code still has the outcome Exited: the process ran and ended by itself. The code
  // under test has to look at exit_code to see the failure, unlike failed(), where the outcome
  // tells it.
  static ChildResult exited(int code, std::string out, std::string err = "") {
    ChildResult r;
    r.outcome = ChildOutcome::Exited;
    r.exit_code = code;
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    return r;
  }
  // For runs that gave no exit code: the process did not start or ran out of time. Only the
  // outcome and the error text are set; the code and the output texts keep their defaults.
  static ChildResult failed(ChildOutcome outcome, std::string error) {
    ChildResult r;
    r.outcome = outcome;
    r.error = std::move(error);
    return r;
  }
  // Taken from the front, so answers must be queued in the order of the runs. An aiusage fetch
  // takes two, the parse step's first and the export's second.
  std::deque<ChildResult> answers;
  std::vector<ChildRequest> requests;
};

// Leaves vendor_root and node_bin unset, so tools run through npx unless a test adds a local copy.
// The aiusage package carries an exact version because a fetch through npx is refused without one.
records::Settings base_settings() {
  records::Settings s;
  s.npx_bin = "npx";
  s.aiusage_package = "@example/aiusage-cli@1.4.2";
  return s;
}

// A local tool directory in a temporary folder.
struct Vendor {
  TempDir dir;
  fs::path root() const { return dir.path() / "vendor"; }
  // Points the settings at the folder whether or not anything is in it; a test creates the parts
  // it needs with node(), manifest() and native(). The windows flag picks file names, so both
  // layouts can be tested on one machine.
  records::Settings settings(bool windows) const {
    records::Settings s = base_settings();
    s.is_windows = windows;
    s.vendor_root = root().string();
    s.node_bin = (root() / records::node_exe_name(windows)).string();
    return s;
  }
  void node(bool windows) const { write_text(root() / records::node_exe_name(windows), ""); }
  void manifest(const std::string& pkg, const std::string& json) const {
    write_text(root() / "node_modules" / pkg / "package.json", json);
  }
  // Writes an empty file, which is enough because the tests look at the command line built and
  // start nothing. The path is returned as joined, in the form the expected command line uses.
  fs::path native(bool windows) const {
    fs::path p = root() / "node_modules" / "@ccusage" / (windows ? "ccusage-win32-x64" : "ccusage-linux-x64") /
                 "bin" / (windows ? "ccusage.exe" : "ccusage");
    write_text(p, "");
    return p;
  }
};

// The scripts named in the manifests are never created. weakly_canonical resolves the part of the
// path that exists and normalises the rest, where canonical would fail on the missing file. It
// also turns "./dist/cli.js" into the plain path that tool_argv gives.
std::string canonical_text(const fs::path& p) { return fs::weakly_canonical(p).string(); }

TEST(VendorRoot, FirstCandidateHoldingNodeWins) {
  Vendor v;
  fs::path a = v.dir.path() / "a", b = v.dir.path() / "b", c = v.dir.path() / "c";
  write_text(a / "node_modules" / "@ccusage" / "x" / "bin" / "ccusage", "");  // native only: does not count
  write_text(b / "node", "");
  write_text(c / "node", "");
  write_text(c / "node.exe", "");
  // Folder a is passed over for lack of a node executable, and b is taken although c would do as
  // well.
  EXPECT_EQ(records::find_vendor_root({a.string(), b.string(), c.string()}, false), b.string());
  // The same list gives c for Windows: b holds "node" but not "node.exe", so the name looked for
  // follows the flag and not the machine the test runs on.
  EXPECT_EQ(records::find_vendor_root({a.string(), b.string(), c.string()}, true), c.string());
  EXPECT_EQ(records::find_vendor_root({a.string()}, false), std::nullopt);
  EXPECT_EQ(records::find_vendor_root({}, false), std::nullopt);
}

TEST(ToolArgv, WithoutALocalCopyNpxRunsAPinnedCcusage) {
  records::Settings s = base_settings();
  EXPECT_EQ(bundled_tool_prefix(s, "ccusage"), std::nullopt);
  // The caller names plain "ccusage" and the version is added when the command line is built. The
  // same version is written out in several expectations in these tests, so they must change
  // together with it.
  EXPECT_EQ(tool_argv(s, {"ccusage", "claude", "session"}),
            (Argv{"npx", "--yes", "ccusage@20.0.20", "claude", "session"}));
  // A package that names its own version keeps it; a bare one runs as named.
  EXPECT_EQ(tool_argv(s, {"@example/aiusage-cli@1.4.2", "export"}),
            (Argv{"npx", "--yes", "@example/aiusage-cli@1.4.2", "export"}));
  s.npx_bin = "/opt/node/bin/npx";
  // Building the command line does not refuse a package without a version; that check comes when
  // the tool is to be run, as NpxNeverFetchesAnUnpinnedPackage shows.
  EXPECT_EQ(tool_argv(s, {"@example/aiusage-cli"}), (Argv{"/opt/node/bin/npx", "--yes", "@example/aiusage-cli"}));
}

TEST(ToolArgv, PackageNamesOfSpecs) {
  EXPECT_EQ(npm_package_name("ccusage"), "ccusage");
  EXPECT_EQ(npm_package_name("ccusage@20.0.20"), "ccusage");
  EXPECT_EQ(npm_package_name("@scope/tool"), "@scope/tool");
  EXPECT_EQ(npm_package_name("@scope/tool@1.0.0"), "@scope/tool");
}

TEST(ToolArgv, LocalPackageRunsItsBinScriptWithTheLocalNode) {
  struct Case {
    std::string manifest;
    std::optional<std::string> script;  // relative to the package; nothing: npx fallback
  };
  // The first two are the usable forms of "bin": a path, or an object of named paths. The rest are
  // missing, empty, of the wrong type, cut short or not an object at all. Each of those must lead
  // to npx and not to an exception, so a damaged local package does not stop the tool from being
  // run.
  const std::vector<Case> cases = {
      {R"({"bin":"./dist/cli.js"})", "dist/cli.js"},
      {R"({"bin":{"zeta":"./z.js","alpha":"./a.js"}})", "z.js"},  // first as listed, not sorted
      {R"({"name":"x"})", std::nullopt},
      {R"({"bin":""})", std::nullopt},
      {R"({"bin":{}})", std::nullopt},
      {R"({"bin":42})", std::nullopt},
      {R"({"bin":)", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no manifest is left over from the case before.
    Vendor v;
    v.node(false);
    v.manifest("ccusage", c.manifest);
    records::Settings s = v.settings(false);
    auto argv = tool_argv(s, {"ccusage", "codex", "session"});
    if (c.script) {
      fs::path pkg = v.root() / "node_modules" / "ccusage";
      // The package name is replaced by two arguments, the local Node.js and the script; what
      // follows the name is passed on in its order.
      EXPECT_EQ(argv, (Argv{*s.node_bin, canonical_text(pkg / *c.script), "codex", "session"})) << c.manifest;
    } else {
      EXPECT_EQ(argv, (Argv{"npx", "--yes", "ccusage@20.0.20", "codex", "session"})) << c.manifest;
    }
  }
}

TEST(ToolArgv, ScopedPackageAndVersionedSpecFindTheLocalCopy) {
  Vendor v;
  v.node(false);
  // A scoped name spans two folders below node_modules, so the scope has to be kept as a folder of
  // its own in the lookup.
  write_text(v.root() / "node_modules" / "@example" / "aiusage-cli" / "package.json", R"({"bin":{"aiusage":"bin/run.js"}})");
  records::Settings s = v.settings(false);
  std::string script = canonical_text(v.root() / "node_modules" / "@example" / "aiusage-cli" / "bin" / "run.js");
  EXPECT_EQ(tool_argv(s, {"@example/aiusage-cli", "export"}), (Argv{*s.node_bin, script, "export"}));
  // The version in the spec is left out of the lookup and not compared with the local copy: 2.0.0
  // is asked for, the manifest states no version, and the local script is still used.
  EXPECT_EQ(tool_argv(s, {"@example/aiusage-cli@2.0.0", "export"}), (Argv{*s.node_bin, script, "export"}));
  // A name that would lead out of node_modules is not looked up.
  EXPECT_EQ(bundled_tool_prefix(s, "../../etc"), std::nullopt);
  // Joined to node_modules this would name node_modules/x, a folder inside it; no local copy is
  // given for it either.
  EXPECT_EQ(bundled_tool_prefix(s, "@example/../x"), std::nullopt);
}

TEST(ToolArgv, NativeCcusageRunsDirectlyWhereTheToolDirectoryHasIt) {
  for (bool windows : {false, true}) {
    Vendor v;
    v.node(windows);
    v.manifest("ccusage", R"({"bin":{"ccusage":"./src/cli.js"}})");
    write_text(v.root() / "node_modules" / "@example" / "aiusage-cli" / "package.json", R"({"bin":"cli.js"})");
    // Built once, before the native executable exists. The two expectations below differ with the
    // same settings, so the choice depends on what is on disk at the time of each call.
    records::Settings s = v.settings(windows);
    const Argv args{"ccusage", "claude", "session", "--json", "--since", "2026-03-01", "--until", "2026-03-02"};
    // Without the native executable the package's script runs with Node.js.
    auto node_script = canonical_text(v.root() / "node_modules" / "ccusage" / "src" / "cli.js");
    EXPECT_EQ(tool_argv(s, args), (Argv{*s.node_bin, node_script, "claude", "session", "--json", "--since",
                                        "2026-03-01", "--until", "2026-03-02"}));
    // From here both ways are possible, as the manifest and Node.js are still in place, and the
    // executable has to win. Its path replaces both the Node.js path and the script, and is
    // expected as joined, not in canonical form.
    fs::path native = v.native(windows);
    EXPECT_EQ(tool_argv(s, args),
              (Argv{native.string(), "claude", "session", "--json", "--since", "2026-03-01", "--until", "2026-03-02"}));
    // Other packages always run with Node.js.
    EXPECT_EQ(tool_argv(s, {"@example/aiusage-cli", "export"}),
              (Argv{*s.node_bin, canonical_text(v.root() / "node_modules" / "@example" / "aiusage-cli" / "cli.js"), "export"}));
  }
}

TEST(ToolArgv, NativeExecutableWithoutNodeDoesNotCount) {
  Vendor v;
  v.native(true);
  records::Settings s = base_settings();
  s.is_windows = true;
  // The root comes from the real search here. Vendor::settings would set it without looking for
  // Node.js, and the case under test would not arise.
  s.vendor_root = records::find_vendor_root({v.root().string()}, true);
  EXPECT_EQ(s.vendor_root, std::nullopt);
  EXPECT_EQ(tool_argv(s, {"ccusage", "gemini"}), (Argv{"npx", "--yes", "ccusage@20.0.20", "gemini"}));
}

TEST(ToolArgv, LocalNodeIsMadeExecutable) {
  Vendor v;
  v.node(false);
  v.manifest("ccusage", R"({"bin":"cli.js"})");
  records::Settings s = v.settings(false);
  // Takes the execute bits away after the file was written, the state in which a copied or
  // unpacked Node.js could not be started.
  fs::permissions(*s.node_bin, fs::perms::owner_read | fs::perms::owner_write);
  // Looking up the prefix is what repairs the bits: the lookup has a side effect on the file, and
  // the checks below depend on this call having been made.
  ASSERT_TRUE(bundled_tool_prefix(s, "ccusage").has_value());
  if (!platform::is_windows()) {  // Windows files have no execute bits
    auto perms = fs::status(*s.node_bin).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::group_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);  // added to, not replaced
  }
  ensure_executable((v.dir.path() / "missing").string(), false);  // ignored
}

TEST(RunNpx, FailuresCarryTheirMessages) {
  struct Case {
    ChildResult answer;
    std::string message;
  };
  // Where the message comes from, in order: a run that did not end by itself gives the runner's
  // error unchanged; a non-zero exit gives stderr with the white space around it removed, or
  // "ccusage exited 7" if nothing is left; a zero exit whose output is no JSON gives "unparsable".
  // The second case prints valid JSON but exits with 1, and its output is not used.
  const std::vector<Case> cases = {
      {ScriptedRunner::exited(2, "", ""), "ccusage exited 2"},
      {ScriptedRunner::exited(1, "{\"sessions\":[]}", "  \n\t Error: no data dir\n  \r\n"), "Error: no data dir"},
      {ScriptedRunner::exited(7, "", " \n "), "ccusage exited 7"},
      {ScriptedRunner::failed(ChildOutcome::StartFailed, "No such file or directory: 'npx'"),
       "No such file or directory: 'npx'"},
      {ScriptedRunner::failed(ChildOutcome::TimedOut, "'npx' timed out after 30 seconds"),
       "'npx' timed out after 30 seconds"},
      {ScriptedRunner::exited(0, "Welcome to ccusage!"), "unparsable ccusage output"},
      {ScriptedRunner::exited(0, ""), "unparsable ccusage output"},
      {ScriptedRunner::exited(0, "{\"sessions\":[{\"a\":1}"), "unparsable ccusage output"},
  };
  records::Settings s = base_settings();
  for (const auto& c : cases) {
    ScriptedRunner runner;
    runner.answers.push_back(c.answer);
    try {
      fetch_ccusage_sessions(s, runner, "claude", "2026-03-01", "2026-03-02", {});
      // Reached when the fetch returns normally. Without it a missing exception would pass unseen,
      // since the comparison of messages is in the handler.
      ADD_FAILURE() << "no failure for " << c.message;
    } catch (const records::EnrichmentRunError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  ScriptedRunner runner;
  runner.answers.push_back(ScriptedRunner::exited(3, ""));
  try {
    // The message names the tool as the caller gave it, version included. The ccusage messages
    // above have no version because the version is added later, for npx.
    run_usage_tool(s, runner, {"@example/aiusage-cli@1.4.2", "parse"}, 5);
    ADD_FAILURE();
  } catch (const records::EnrichmentRunError& e) {
    EXPECT_STREQ(e.what(), "@example/aiusage-cli@1.4.2 exited 3");
  }
}

TEST(RunNpx, ARunWithoutATimeOutIsRefused) {
  records::Settings s = base_settings();
  // NaN is in the list because every ordered comparison with it is false: a test for "timeout <=
  // 0" would let it through, while one that demands "timeout > 0" refuses it.
  for (double timeout : {0.0, -1.0, std::nan("")}) {
    ScriptedRunner runner;
    s.enrichment_subprocess_timeout_seconds = timeout;
    EXPECT_THROW(fetch_ccusage_sessions(s, runner, "claude", "2026-03-01", "2026-03-02", {}), records::EnrichmentRunError);
    // The refusal has to come before the child is started. The empty queue would have answered
    // with success, so this also shows that the exception did not come from the run.
    EXPECT_TRUE(runner.requests.empty());
  }
}

TEST(RunNpx, NpxNeverFetchesAnUnpinnedPackage) {
  for (const std::string pkg : {"@example/aiusage-cli", "@example/aiusage-cli@latest", "@example/aiusage-cli@^1.2.0",
                                 "@example/aiusage-cli@1.x", "tool@1.2", "tool@1.2.3 ; rm", "tool@"}) {
    EXPECT_FALSE(npx_package_is_pinned(pkg)) << pkg;
    records::Settings s = base_settings();
    s.aiusage_package = pkg;
    ScriptedRunner runner;
    try {
      fetch_aiusage_sessions(s, runner, "kimi", "2026-03-10", "2026-03-12");
      ADD_FAILURE() << pkg;
    } catch (const records::EnrichmentRunError& e) {
      EXPECT_EQ(std::string(e.what()), pkg + " has no pinned version for npx");
    }
    EXPECT_TRUE(runner.requests.empty()) << pkg;
  }
  // A pre-release or build suffix after the three numbers still names one version.
  for (const std::string pkg : {"ccusage@20.0.20", "@example/aiusage-cli@1.4.2", "t@0.0.1-rc.1", "t@1.0.0+build.5"})
    EXPECT_TRUE(npx_package_is_pinned(pkg)) << pkg;

  // A local copy needs no pin.
  TempDir dir;
  // The same unpinned name as in the loop above, now with Node.js and a manifest in the local
  // folder: npx is not involved, so nothing is fetched and the pin is not asked for.
  fs::path root = dir.path() / "vendor";
  write_text(root / "node", "");
  write_text(root / "node_modules" / "@example" / "aiusage-cli" / "package.json", R"({"bin":"cli.js"})");
  records::Settings s = base_settings();
  s.aiusage_package = "@example/aiusage-cli";
  s.vendor_root = root.string();
  s.node_bin = (root / "node").string();
  ScriptedRunner runner;
  // The answer to the parse step, whose output need not be JSON; an empty text here is no failure,
  // though it would be one for the export that follows.
  runner.answers.push_back(ScriptedRunner::exited(0, ""));
  runner.answers.push_back(ScriptedRunner::exited(0, "[]"));
  EXPECT_TRUE(fetch_aiusage_sessions(s, runner, "kimi", "2026-03-10", "2026-03-12").empty());
  EXPECT_EQ(runner.requests.size(), 2u);
}

TEST(FetchCcusage, CommandLineTimeOutAndWindowFlag) {
  for (bool windows : {false, true}) {
    records::Settings s = base_settings();
    s.is_windows = windows;
    s.enrichment_subprocess_timeout_seconds = 12.5;
    ScriptedRunner runner;
    runner.answers.push_back(ScriptedRunner::exited(0, R"({"sessions":[]})"));
    // The until given to a fetch is exclusive: the 3rd stands for the end of the 2nd. Codex counts
    // its last day in, so one day is taken off for the command line.
    EXPECT_TRUE(fetch_ccusage_sessions(s, runner, "codex", "2026-03-01", "2026-03-03", {}).empty());
    ASSERT_EQ(runner.requests.size(), 1u);
    // Codex's --until names the last day asked for.
    EXPECT_EQ(runner.requests[0].argv, (Argv{"npx", "--yes", "ccusage@20.0.20", "codex", "session", "--json", "--since",
                                             "2026-03-01", "--until", "2026-03-02"}));
    EXPECT_DOUBLE_EQ(runner.requests[0].timeout_seconds, 12.5);
    // No extra creation flags: the Windows child runner always adds CREATE_NO_WINDOW.
    EXPECT_EQ(runner.requests[0].creation_flags, 0u);
  }
}

// The dates asked for must hold every conversation active in the days, read
// as this ccusage reads each tool's dates.
TEST(FetchCcusage, QueryDatesHoldEveryConversationActiveInTheDays) {
  // The current day is a parameter of ccusage_query_dates, so these cases give the same result on
  // whatever day they run.
  struct Case {
    const char* slug;
    const char* since;
    const char* until;
    const char* today;
    const char* ask_since;
    const char* ask_until;
  };
  // For Claude the start moves back a day, and the end is the later of until and the day after
  // today, plus one day. With until on the 11th and today the 20th that is the 21st plus one, the
  // 22nd; with until on the 13th and today the 1st, until is the later and gives the 14th. In the
  // last case the start is no date, and both values go through as they came.
  const Case cases[] = {
      // Claude: UTC days, until exclusive, picked by last activity: up to today.
      {"claude", "2026-03-10", "2026-03-11", "2026-03-10", "2026-03-09", "2026-03-12"},
      {"claude", "2026-03-10", "2026-03-11", "2026-03-20", "2026-03-09", "2026-03-22"},
      {"claude", "2026-03-10", "2026-03-13", "2026-03-01", "2026-03-09", "2026-03-14"},
      // Codex and Gemini: local days, until inclusive, by event: the days alone.
      {"codex", "2026-03-10", "2026-03-11", "2026-03-20", "2026-03-10", "2026-03-10"},
      {"gemini", "2026-03-10", "2026-03-12", "2026-03-20", "2026-03-10", "2026-03-11"},
      // Unmeasured tools: as asked.
      {"amp", "2026-03-10", "2026-03-11", "2026-03-20", "2026-03-10", "2026-03-11"},
      {"claude", "bad", "2026-03-11", "2026-03-20", "bad", "2026-03-11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ccusage_query_dates(c.slug, c.since, c.until, c.today),
              (std::pair<std::string, std::string>{c.ask_since, c.ask_until}))
        << c.slug << " " << c.since << " " << c.until << " " << c.today;
  }
}

// A Claude conversation active on the 10th and 12th but idle on the 11th;
// another with no log to read. The span decides where it can; the log
// decides a span that straddles the days.
TEST(FetchCcusage, ActiveWithinKeepsConversationsActiveInTheDays) {
  TempDir dir;
  records::Settings s = base_settings();
  s.claude_projects_dir = (dir.path() / "projects").string();
  // One assistant reply as a line of a Claude log. The key goes into both the request id and the
  // message id, so the two replies are distinct.
  auto reply = [](const char* ts, const char* key) {
    return std::string(R"({"type":"assistant","timestamp":")") + ts + R"(","sessionId":"gap","requestId":"req_)" +
           key + R"(","message":{"id":"msg_)" + key +
           R"(","model":"claude-sonnet-4-20250514","usage":{"input_tokens":10,"output_tokens":1}}})" "\n";
  };
  write_text(dir.path() / "projects" / "-p" / "gap.jsonl",
             reply("2026-03-10T12:00:00.000Z", "1") + reply("2026-03-12T12:00:00.000Z", "2"));
  // Three degrees of knowledge: a span with a log, the same span without a log, and no dates at
  // all.
  const records::UsageEntries entries = {
      test::parsed_entry(R"({"sessionId":"gap","firstActivity":"2026-03-10T12:00:00.000Z","lastActivity":"2026-03-12T12:00:00.000Z"})"),
      test::parsed_entry(R"({"sessionId":"nolog","firstActivity":"2026-03-10T12:00:00.000Z","lastActivity":"2026-03-12T12:00:00.000Z"})"),
      test::parsed_entry(R"({"sessionId":"undated"})"),
  };
  auto ids = [&](const char* since, const char* until) {
    std::vector<std::string> out;
    for (const auto& e : active_within(s, "claude", entries, since, until)) out.push_back(e.id.value_or(""));
    return out;
  };
  // Must come before the calls below: it fixes the zone, so that the days asked for and the
  // timestamps in UTC mean the same days on any machine.
  TAVROLIN_IN_ZONE("UTC");
  // Both spans run from the 10th to the 12th and so cover the 11th. The log shows no reply of
  // "gap" on that day and it is dropped; "nolog" has nothing to contradict its span and stays. An
  // entry without dates stays in each of these windows, as nothing rules it out.
  EXPECT_EQ(ids("2026-03-11", "2026-03-12"), (Argv{"nolog", "undated"}));  // idle that day, by its log
  EXPECT_EQ(ids("2026-03-10", "2026-03-11"), (Argv{"gap", "nolog", "undated"}));
  EXPECT_EQ(ids("2026-03-12", "2026-03-13"), (Argv{"gap", "nolog", "undated"}));
  // Both spans end on the 12th, before the window, so they are dropped with or without a log.
  EXPECT_EQ(ids("2026-03-13", "2026-03-14"), (Argv{"undated"}));
  // Until is exclusive here too: the window ends with the 9th, and activity on the 10th is outside
  // it.
  EXPECT_EQ(ids("2026-03-01", "2026-03-10"), (Argv{"undated"}));
}

TEST(FetchCcusage, OddShapesGiveEmptyListsAndEntriesPassUnchanged) {
  // Valid JSON of an unexpected shape means no entries, whereas broken JSON is a failure, as
  // FailuresCarryTheirMessages shows. In the last case the items that are not objects are skipped
  // one by one, and the good entry among them is kept.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {R"({"sessions":[]})", 0}, {"[]", 0},           {"null", 0},
      {R"({"totals":{}})", 0},   {R"({"sessions":{"a":{}}})", 0},
      {R"({"sessions":"x"})", 0}, {R"({"sessions":[1,"two",null,{"sessionId":"s"}]})", 1},
  };
  records::Settings s = base_settings();
  for (const auto& [out, n] : cases) {
    ScriptedRunner runner;
    runner.answers.push_back(ScriptedRunner::exited(0, out));
    EXPECT_EQ(fetch_ccusage_sessions(s, runner, "claude", "2026-03-01", "2026-03-02", {}).size(), n) << out;
  }
  const std::string printed =
      R"({"sessions":[{"sessionId":"abc","projectPath":"-home-me-proj","inputTokens":110,"outputTokens":55,)"
      R"("cacheReadTokens":1000,"cacheCreationTokens":200,"totalTokens":1365,"totalCost":0.002205,)"
      R"("firstActivity":"2026-03-10T12:00:00.000Z","lastActivity":"2026-03-11T12:00:00.000Z","extra":{"k":[1]}}]})";
  ScriptedRunner runner;
  runner.answers.push_back(ScriptedRunner::exited(0, printed));
  // This lookup has an answer for any id. Were it used for Claude, the entry's times would become
  // "x" and "y" and the comparison below would fail.
  auto entries = fetch_ccusage_sessions(s, runner, "claude", "2026-03-10", "2026-03-12",
                                        [](const std::string&) -> std::optional<std::pair<std::string, std::string>> {
                                           return std::pair<std::string, std::string>{"x", "y"};
                                         });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], test::usage_entry(Json::parse(printed)["sessions"][0]));  // bounds are for Gemini only
}

TEST(FetchCcusage, GeminiEntriesGetTheTranscriptWindowOnCopies) {
  records::Settings s = base_settings();
  ScriptedRunner runner;
  // One entry with known bounds, two without a usable id and one whose id the lookup does not
  // know. All four must come back: missing bounds leave an entry as it was and do not remove it.
  runner.answers.push_back(ScriptedRunner::exited(0, R"({"sessions":[
      {"sessionId":"g-1","totalTokens":5,"lastActivity":"2020-01-01T00:00:00Z"},
      {"sessionId":"","totalTokens":6},
      {"totalTokens":7},
      {"sessionId":"g-unknown","totalTokens":8}]})"));
  std::vector<std::string> asked;
  GeminiBounds bounds = [&](const std::string& id) -> std::optional<std::pair<std::string, std::string>> {
    asked.push_back(id);
    if (id == "g-1") return std::pair<std::string, std::string>{"2026-03-12T10:00:00.000Z", "2026-03-12T10:01:00.000Z"};
    return std::nullopt;
  };
  auto entries = fetch_ccusage_sessions(s, runner, "gemini", "2026-03-12", "2026-03-13", bounds);
  ASSERT_EQ(entries.size(), 4u);
  // The transcript's times replace those the tool printed, here a last activity in 2020; they do
  // not just fill gaps.
  EXPECT_EQ(entries[0].first_activity, "2026-03-12T10:00:00.000Z");
  EXPECT_EQ(entries[0].last_activity, "2026-03-12T10:01:00.000Z");
  EXPECT_EQ(entries[0].tokens.total(), records::Value{std::int64_t{5}});
  EXPECT_FALSE(entries[1].first_activity);
  EXPECT_FALSE(entries[2].last_activity);
  EXPECT_FALSE(entries[3].first_activity);
  // Entries with an empty or missing id are not looked up, and the others are asked for once each,
  // in the order of the list.
  EXPECT_EQ(asked, (std::vector<std::string>{"g-1", "g-unknown"}));

  // The list handed in (for example, one held by a cache) is not changed.
  records::UsageEntries shared = {test::parsed_entry(R"({"sessionId":"g-1"})")};
  auto copy = with_gemini_activity(shared, bounds);
  EXPECT_FALSE(shared[0].first_activity);
  EXPECT_TRUE(copy[0].first_activity);
}

TEST(EntryId, TextFormOfNonEmptyIds) {
  // A number becomes its decimal text, but 0 counts as no id, like an empty text or false. Other
  // types are not turned into text.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"sessionId":"abc"})", "abc"}, {R"({"sessionId":""})", std::nullopt},
      {R"({"sessionId":0})", std::nullopt}, {R"({"sessionId":42})", "42"},
      {R"({"sessionId":-3})", "-3"}, {R"({"sessionId":null})", std::nullopt},
      {R"({})", std::nullopt}, {R"({"sessionId":false})", std::nullopt},
      {R"({"sessionId":["a"]})", std::nullopt}, {R"([1])", std::nullopt},
      {R"("abc")", std::nullopt}, {R"({"sessionId":"2026/03/12/rollout-x"})", "2026/03/12/rollout-x"},
  };
  for (const auto& [text, id] : cases) {
    auto entry = records::parse_usage_entry(Json::parse(text));  // only an object is an entry
    // A value that is no entry and an entry without an id both count as nothing here, so this
    // comparison does not tell them apart.
    EXPECT_EQ(entry ? entry->id : std::nullopt, id) << text;
  }
}

TEST(FetchAiusage, ParseThenExportFilterAndGroup) {
  records::Settings s = base_settings();
  s.enrichment_aiusage_timeout_seconds = 90;
  ScriptedRunner runner;
  runner.answers.push_back(ScriptedRunner::exited(0, "ingested 12 files\n"));
  // Of the twelve items five are used. Another tool's record, those without a readable time, those
  // on the 9th and the 12th, and the two that are not objects are left out. A null or non-numeric
  // count adds nothing, but its record still counts for the session's models and times.
  runner.answers.push_back(ScriptedRunner::exited(0, R"([
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-10T12:00:00Z","inputTokens":100,"outputTokens":5,
     "thinkingTokens":10,"cacheReadTokens":7,"cacheWriteTokens":3,"cost":0.5,"model":"k2"},
    {"tool":"other","sessionId":"A","timestamp":"2026-03-10T12:00:00Z","inputTokens":1000},
    {"tool":"kimi","sessionId":"B","timestamp":"2026-03-10T13:00:00+02:00","inputTokens":1,"model":"k1"},
    {"tool":"kimi","sessionId":"A","inputTokens":1000},
    {"tool":"kimi","sessionId":"A","timestamp":"not a time","inputTokens":1000},
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-12T12:00:00Z","inputTokens":1000},
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-09T12:00:00Z","inputTokens":1000},
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-11T12:00:00.250Z","inputTokens":1,"outputTokens":null,
     "cost":null,"model":"k1"},
    {"tool":"kimi","timestamp":"2026-03-11T09:00:00Z","outputTokens":2,"model":""},
    "garbage", 17,
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-10T18:00:00Z","model":"k2","inputTokens":"many"}
  ])"));
  auto entries = fetch_aiusage_sessions(s, runner, "kimi", "2026-03-10", "2026-03-12");
  ASSERT_EQ(runner.requests.size(), 2u);
  EXPECT_EQ(runner.requests[0].argv, (Argv{"npx", "--yes", "@example/aiusage-cli@1.4.2", "parse", "--tool", "kimi", "--no-progress"}));
  // The export names neither tool nor days, so the fetch itself has to filter the records by both.
  EXPECT_EQ(runner.requests[1].argv, (Argv{"npx", "--yes", "@example/aiusage-cli@1.4.2", "export", "--format", "json"}));
  EXPECT_DOUBLE_EQ(runner.requests[0].timeout_seconds, 90);
  // Each step gets the full time-out, so one fetch may take up to twice the setting. It is a
  // separate setting from the one ccusage uses.
  EXPECT_DOUBLE_EQ(runner.requests[1].timeout_seconds, 90);

  ASSERT_EQ(entries.size(), 3u);
  const records::UsageEntry& a = entries[0];
  EXPECT_EQ(a.id, "A");
  // Times are written anew in one form: Z becomes +00:00, and a fraction gets six digits.
  EXPECT_EQ(a.first_activity, "2026-03-10T12:00:00+00:00");
  EXPECT_EQ(a.last_activity, "2026-03-11T12:00:00.250000+00:00");
  // Session A adds up three records: input 100 + 1 + 0 for "many", which is 101. Thinking tokens
  // count as output, so 5 + 10 gives 15. With 7 read from and 3 written to the cache, the total is
  // 126.
  EXPECT_EQ(a.tokens[TokenFigure::Input], records::Value{std::int64_t{101}});
  EXPECT_EQ(a.tokens[TokenFigure::Output], records::Value{std::int64_t{15}});
  EXPECT_EQ(a.tokens[TokenFigure::CacheRead], records::Value{std::int64_t{7}});
  EXPECT_EQ(a.tokens[TokenFigure::CacheCreation], records::Value{std::int64_t{3}});
  EXPECT_EQ(a.tokens.total(), records::Value{std::int64_t{126}});
  EXPECT_DOUBLE_EQ(std::get<double>(a.cost), 0.5);
  EXPECT_EQ(a.cost_to_apportion, 0.5);
  // Sorted by name and without repeats: k2 comes first in the records and occurs twice.
  EXPECT_EQ(a.model_names, (Argv{"k1", "k2"}));

  const records::UsageEntry& b = entries[1];
  EXPECT_EQ(b.id, "B");
  EXPECT_EQ(b.first_activity, "2026-03-10T13:00:00+02:00");  // the offset as written
  // No record of B has a cost, and the sum is then a zero of floating type, not a missing value.
  EXPECT_EQ(b.cost, records::Value{0.0});
  EXPECT_EQ(b.cost_to_apportion, 0.0);

  const records::UsageEntry& none = entries[2];
  // Records without a session id are gathered in an entry of their own, so their tokens are not
  // lost. The empty model name in it is not listed.
  EXPECT_FALSE(none.id);
  EXPECT_EQ(none.tokens[TokenFigure::Output], records::Value{std::int64_t{2}});
  EXPECT_TRUE(none.model_names.empty());
}

TEST(FetchAiusage, HugeCountsSaturateInsteadOfOverflowing) {
  records::Settings s = base_settings();
  ScriptedRunner runner;
  runner.answers.push_back(ScriptedRunner::exited(0, ""));
  // The first input is already the largest signed 64-bit value, so adding the second would
  // overflow. The first output is the largest unsigned one, and 1e300 fits no integer type;
  // converting it directly would be undefined.
  runner.answers.push_back(ScriptedRunner::exited(0, R"([
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-10T12:00:00Z","inputTokens":9223372036854775807,"outputTokens":18446744073709551615},
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-10T12:00:01Z","inputTokens":9223372036854775807,"cost":1e308},
    {"tool":"kimi","sessionId":"A","timestamp":"2026-03-10T12:00:02Z","inputTokens":1e300}])"));
  auto entries = fetch_aiusage_sessions(s, runner, "kimi", "2026-03-10", "2026-03-12");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tokens[TokenFigure::Input], records::Value{std::numeric_limits<std::int64_t>::max()});
  // The total is a further sum, over figures already at the limit, and must stop there too.
  EXPECT_EQ(entries[0].tokens.total(), records::Value{std::numeric_limits<std::int64_t>::max()});
}

TEST(FetchAiusage, ParseFailureStopsAndOddExportsAreEmpty) {
  records::Settings s = base_settings();
  ScriptedRunner failing;
  failing.answers.push_back(ScriptedRunner::exited(1, "", "cannot read logs\n"));
  EXPECT_THROW(fetch_aiusage_sessions(s, failing, "kimi", "2026-03-10", "2026-03-12"), records::EnrichmentRunError);
  // The export must not follow a failed parse. It would have found the queue empty and been
  // answered with success, and the failure would have been hidden.
  EXPECT_EQ(failing.requests.size(), 1u);

  // The export is read as a plain list. An object holding a list under "records" gives nothing,
  // while ccusage's "sessions" object is looked into.
  for (const std::string out : {R"({"records":[]})", "null", "\"x\"", "[]"}) {
    ScriptedRunner runner;
    runner.answers.push_back(ScriptedRunner::exited(0, ""));
    runner.answers.push_back(ScriptedRunner::exited(0, out));
    EXPECT_TRUE(fetch_aiusage_sessions(s, runner, "kimi", "2026-03-10", "2026-03-12").empty()) << out;
  }
  ScriptedRunner bad;
  bad.answers.push_back(ScriptedRunner::exited(0, ""));
  bad.answers.push_back(ScriptedRunner::exited(0, "[{"));
  try {
    fetch_aiusage_sessions(s, bad, "kimi", "2026-03-10", "2026-03-12");
    ADD_FAILURE();
  } catch (const records::EnrichmentRunError& e) {
    EXPECT_STREQ(e.what(), "unparsable @example/aiusage-cli@1.4.2 output");
  }
}

TEST(UsageTools, EveryFetchGoesThroughTheGivenRunner) {
  records::Settings s = base_settings();
  ScriptedRunner runner;
  runner.answers.push_back(ScriptedRunner::exited(0, R"({"sessions":[{"sessionId":"x"}]})"));
  runner.answers.push_back(ScriptedRunner::exited(0, ""));
  runner.answers.push_back(ScriptedRunner::exited(0, "[]"));
  UsageTools tools(s, runner, [](const std::string&) { return std::optional<std::pair<std::string, std::string>>(); });
  // Called through the interface that UsageAnswers also takes as its source. It has no parameter
  // for the Gemini bounds, which is why they are given to the constructor.
  UsageFetcher& fetcher = tools;
  EXPECT_EQ(fetcher.fetch_ccusage_sessions("claude", "2026-03-01", "2026-03-02").size(), 1u);
  EXPECT_TRUE(fetcher.fetch_aiusage_sessions("kimi", "2026-03-01", "2026-03-02").empty());
  // One run for ccusage and two for aiusage.
  EXPECT_EQ(runner.requests.size(), 3u);
}

}  // namespace
