/*
 * Checks how a process is recognised as one of the known tools, from the string helpers up to the
 * finished detectors. Processes are made up with proc, giving a pid, parent, name and optionally a
 * command line and executable path, so nothing real has to run. The platform is passed as a flag,
 * which lets the Windows rules and the others be tested on one host. The catalogue tests build a
 * detector list for that flag, pick a detector by its tool name and ask whether it matches. Tests
 * share no state, but some rely on the list order, with Claude Code at index 0 and the browser
 * detector last.
 */
#include <gtest/gtest.h>

#include <set>

#include "detection/support.h"
#include "tavrolin/detection/detectors/catalogue.h"
#include "tavrolin/detection/detectors/match_utils.h"
#include "tavrolin/detection/detectors/tools.h"
#include "tavrolin/util/strings.h"

namespace tavrolin::detectors {
namespace {

using test::proc;
using util::path_basename;
using util::normalize_name;
using V = std::vector<std::string>;

TEST(NormName, SuffixAndCase) {
  EXPECT_EQ(normalize_name("Claude.EXE", true), "claude");
  EXPECT_EQ(normalize_name("Claude.EXE", false), "Claude");
  EXPECT_EQ(normalize_name("Claude", false), "Claude");
  EXPECT_EQ(normalize_name(".exe", false), "");
  EXPECT_EQ(normalize_name("tool.exe.exe", false), "tool.exe");
  EXPECT_EQ(normalize_name("exe", true), "exe");
}

// The cut is made after the last separator of either kind, with no platform flag, so
// C:/mixed\path/x gives x. A path ending in a separator gives an empty string, not the folder's
// name.
TEST(Basename, BothSeparators) {
  EXPECT_EQ(path_basename("C:\\a\\b\\claude.exe"), "claude.exe");
  EXPECT_EQ(path_basename("/usr/bin/claude"), "claude");
  EXPECT_EQ(path_basename("claude"), "claude");
  EXPECT_EQ(path_basename("/usr/bin/"), "");
  EXPECT_EQ(path_basename("C:/mixed\\path/x"), "x");
}

// An exact daemon token such as mcp or --acp rejects a process even when its name fits, and it
// counts as argv[0] too; mcp-tools is not such a token. Otherwise the process name, the base name
// of argv[0], or the base name of a later argument written as a path can match. Markers are plain
// text sought inside a single argument, and they count under a runtime such as node, bun or deno
// but not under sh.
TEST(MatchesTool, Rule) {
  constexpr std::string_view claude[] = {"claude"};
  constexpr std::string_view markers[] = {"some-pkg/cli"};
  const struct {
    const char* what;
    ProcessInfo p;
    // Decides whether case matters in names: with true, Claude.EXE matches claude; with false,
    // Claude does not.
    bool windows;
    bool want;
  } cases[] = {
      {"windows name any case", proc(10, 2, "Claude.EXE"), true, true},
      {"case tells apart off windows", proc(10, 2, "Claude"), false, false},
      {"exact name", proc(10, 2, "claude"), false, true},
      {"daemon token", proc(10, 2, "claude", V{"claude", "mcp"}), false, false},
      {"daemon token as argv0", proc(10, 2, "claude", V{"mcp"}), false, false},
      {"not an exact daemon token", proc(10, 2, "claude", V{"claude", "mcp-tools"}), false, true},
      {"daemon flag", proc(10, 2, "claude", V{"claude", "--acp"}), false, false},
      {"argv0 basename", proc(10, 2, "MainThread", V{"/opt/bin/claude", "-c"}), false, true},
      {"windows path token through node", proc(10, 2, "node.exe", V{"node", "C:\\tools\\bin\\claude"}), true, true},
      {"path rule skips argv0", proc(10, 2, "node", V{"/x/claude/../node"}), false, false},
      {"bare token is not a path", proc(10, 2, "node", V{"node", "claude"}), false, false},
      {"marker in node token", proc(10, 2, "node", V{"node", "/lib/some-pkg/cli/index.js"}), false, true},
      {"marker under sh", proc(10, 2, "sh", V{"sh", "-c", "/lib/some-pkg/cli/index.js"}), false, false},
      {"marker with backslashes", proc(10, 2, "node", V{"node", "C:\\lib\\some-pkg\\cli\\x.js"}), false, false},
      {"marker in argv0 of a runtime", proc(10, 2, "bun", V{"/home/some-pkg/cli"}), false, true},
      {"marker across tokens", proc(10, 2, "node", V{"node", "some-pkg", "/cli"}), false, false},
      {"no cmdline, name decides", proc(10, 2, "node"), false, false},
      {"deno.exe on windows is a runtime", proc(10, 2, "DENO.exe", V{"deno", "x/some-pkg/cli"}), true, true},
  };
  // The label is streamed because all the cases share this one expectation, and a failure would
  // not otherwise say which row it came from.
  for (const auto& c : cases) EXPECT_EQ(matches_tool(c.p, claude, markers, c.windows), c.want) << c.what;
}

// Builds a fresh list on each call, so detectors from two calls are different objects even for the
// same tool.
DetectorList catalogue(bool windows) { return build_all_detectors(test::fake_context(windows)); }

TEST(Catalogue, NamesSourcesSlugsAndCapabilities) {
  const struct {
    const char* tool;
    const char* source;
    std::optional<std::string> slug;
  } want[] = {
      {"Claude Code", "cli", "claude"},      {"Codex CLI", "cli", "codex"},      {"Gemini CLI", "cli", "gemini"},
      {"GitHub Copilot CLI", "cli", "copilot"}, {"Aider", "cli", std::nullopt}, {"OpenCode", "cli", "opencode"},
      {"Amp", "cli", "amp"},                 {"Droid", "cli", "droid"},          {"Codebuff", "cli", "codebuff"},
      {"Hermes", "cli", "hermes"},           {"pi-agent", "cli", "pi"},          {"Goose", "cli", "goose"},
      {"Kilo", "cli", "kilo"},               {"Kimi CLI", "cli", "kimi"},        {"Qwen Code", "cli", "qwen"},
      {"OpenClaw", "cli", "openclaw"},       {"Codex Desktop", "desktop", "codex"},
      {"Copilot Desktop", "desktop", std::nullopt}, {"Browser AI", "browser", std::nullopt},
  };
  auto all = catalogue(false);
  for (const auto& w : want) {
    const DetectorPtr found = find_detector(all, w.tool);
    // Must stop the test here, since the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << w.tool;
    const BaseDetector& d = *found;
    EXPECT_EQ(d.source, w.source) << w.tool;
    EXPECT_EQ(d.ccusage_slug, w.slug) << w.tool;
    EXPECT_EQ(d.aiusage_slug, std::nullopt) << w.tool;
  }
  // Every detector, whichever tool, has the capabilities its kind has.
  for (const DetectorPtr& d : all) {
    const bool browser = d->source == "browser";
    // Browser detectors do not look at processes: they hand over usage updates, so they lack the
    // matching pair and have DrainUsageUpdates instead.
    EXPECT_EQ(d->has_capability(Capability::Matches) && d->has_capability(Capability::Adopt), !browser) << d->tool_name;
    EXPECT_EQ(d->has_capability(Capability::DrainUsageUpdates), browser) << d->tool_name;
    const bool copilot = d->tool_name == "GitHub Copilot CLI" || d->tool_name == "Copilot Desktop";
    EXPECT_EQ(d->has_capability(Capability::LocalUsageSessions), copilot) << d->tool_name;
    // The optional is spelled out because a string literal and nullopt have no common type for the
    // conditional operator.
    EXPECT_EQ(d->usage_slice_slug, copilot ? std::optional<std::string>("copilot-local") : std::nullopt);
    EXPECT_EQ(d->has_capability(Capability::CodexOriginator), d->tool_name == "Codex Desktop");
  }
  // Dereferenced without a check because the loop over want has already asserted that this tool is
  // found.
  EXPECT_EQ(find_detector(all, "Codex Desktop")->codex_originator, "Codex Desktop");
  // The first tools of the catalogue come first, in this order; the browser spool is last.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(all[i]->tool_name, want[i].tool) << i;
  EXPECT_EQ(all.back()->source, "browser");
  // The tray's engine leaves the browser spool out, and only that.
  const auto engine = engine_detectors(all);
  // An assertion, because the loop below uses engine's size to index all. Comparing pointers there
  // shows that the filtered list holds the same detectors in the same order, not copies.
  ASSERT_EQ(engine.size(), all.size() - 1);
  for (std::size_t i = 0; i < engine.size(); ++i) EXPECT_EQ(engine[i], all[i]) << i;
  EXPECT_NE(find_detector(all, "Kimi CLI"), nullptr);
  // An unknown name gives null, so callers have to test the result before using it.
  EXPECT_EQ(find_detector(all, "chatgpt.com"), nullptr);
  // Each build has instances of its own.
  EXPECT_NE(find_detector(catalogue(false), "Claude Code"), find_detector(all, "Claude Code"));
}

// Driven by the table itself, so a new row is covered without touching this test. Each row needs
// at least one name, because names[0] is read below.
TEST(Catalogue, EveryTableRowMatchesItsNamesAndMarkers) {
  auto all = catalogue(false);
  for (const ToolRow& row : catalogue_table()) {
    const DetectorPtr found = find_detector(all, row.tool_name);
    ASSERT_NE(found, nullptr) << row.tool_name;
    const BaseDetector& det = *found;
    for (auto n : row.names) {
      EXPECT_TRUE(det.matches(proc(10, 2, std::string(n), V{std::string(n)}))) << row.tool_name << " " << n;
      // The same process with one more argument: serve is a daemon token, and it overrides the
      // name that matched just above.
      EXPECT_FALSE(det.matches(proc(10, 2, std::string(n), V{std::string(n), "serve"}))) << n;
    }
    for (auto m : row.markers)
      EXPECT_TRUE(det.matches(proc(10, 2, "node", V{"node", "/lib/" + std::string(m) + "/x.js"})))
          << row.tool_name << " " << m;
    // No other detector of the table claims this tool's plain process.
    for (const DetectorPtr& other : all)
      if (other != found) {
        // The browser detector is asked as well and has to answer false. Two rows that shared a
        // first name would fail here, since each would claim the other's process.
        EXPECT_FALSE(other->matches(proc(10, 2, std::string(row.names[0]), V{std::string(row.names[0])})))
            << other->tool_name << " claims " << row.tool_name;
      }
  }
}

// On Windows the name claude.exe is not enough by itself, so C:\Tools\claude.exe is refused. The
// text claude-code in the executable's path settles it in any case, as Claude-Code does here.
TEST(Catalogue, ClaudeCodeOnWindowsNeedsClaudeCodeInPathOrArguments) {
  auto win = catalogue(true);
  // The list stays in a local because this reference points at a detector it holds.
  auto& claude = *find_detector(win, "Claude Code");
  EXPECT_FALSE(claude.matches(proc(10, 2, "claude.exe", V{"claude.exe", "-c"}, "C:\\Tools\\claude.exe")));
  EXPECT_TRUE(claude.matches(
      proc(10, 2, "claude.exe", V{"claude.exe"}, "C:\\Users\\u\\AppData\\npm\\node_modules\\Claude-Code\\claude.exe")));
  EXPECT_TRUE(claude.matches(proc(10, 2, "node.exe", V{"node", "C:/npm/node_modules/@anthropic-ai/claude-code/cli.js"})));
  // Markers are not separator-normalised: a backslashed package path is no marker.
  EXPECT_FALSE(claude.matches(proc(10, 2, "node.exe", V{"node", "C:\\npm\\@anthropic-ai\\claude-code\\cli.js"})));
  // Elsewhere the extra check does not apply.
  EXPECT_TRUE(find_detector(catalogue(false), "Claude Code")->matches(proc(10, 2, "claude", V{"claude"}, "/usr/bin/claude")));
}

// Claude Code's own installer: a launcher in ~/.local/bin and one program per
// version under ~/.local/share/claude/versions, on both systems; the Claude
// desktop app's own claude.exe is never a session.
TEST(Catalogue, ClaudeCodeNativeInstallationButNotTheDesktopApp) {
  struct Case {
    const char* what;
    bool windows;
    ProcessInfo p;
    bool want;
  };
  // A version used as a program name, such as 2.0.30, counts only when the executable lies in the
  // versions folder: the same name under /opt/other is refused, and so is helper inside versions.
  // Windows folders are compared without case, so .Local\Bin passes. The daemon veto still applies
  // to a program named by its version.
  const Case cases[] = {
      {"windows launcher", true,
       proc(10, 2, "claude.exe", V{"claude"}, "C:\\Users\\u\\.local\\bin\\claude.exe"), true},
      {"windows launcher, other case", true,
       proc(10, 2, "CLAUDE.EXE", V{"claude"}, "C:\\Users\\u\\.Local\\Bin\\Claude.exe"), true},
      {"windows version program", true,
       proc(10, 2, "claude.exe", V{"claude"}, "C:\\Users\\u\\.local\\share\\claude\\versions\\2.0.30\\claude.exe"),
       true},
      {"windows program named by version", true,
       proc(10, 2, "2.0.30.exe", V{"2.0.30.exe"}, "C:\\Users\\u\\.local\\share\\claude\\versions\\2.0.30.exe"),
       true},
      {"windows other bin folder", true, proc(10, 2, "claude.exe", V{"claude"}, "C:\\Users\\u\\bin\\claude.exe"), false},
      {"windows desktop app", true,
       proc(10, 2, "claude.exe", V{"claude.exe"}, "C:\\Users\\u\\AppData\\Local\\AnthropicClaude\\app-0.9.3\\claude.exe"),
       false},
      {"windows desktop app from the store", true,
       proc(10, 2, "claude.exe", V{"claude.exe"}, "C:\\Program Files\\WindowsApps\\Claude_0.9.3.0_x64__abc\\app\\claude.exe"),
       false},
      {"linux through the launcher link", false,
       proc(10, 2, "claude", V{"claude"}, "/home/u/.local/share/claude/versions/2.0.30"), true},
      {"linux program started by its version path", false,
       proc(10, 2, "2.0.30", V{"/home/u/.local/share/claude/versions/2.0.30", "-c"},
            "/home/u/.local/share/claude/versions/2.0.30"),
       true},
      {"linux version name elsewhere", false, proc(10, 2, "2.0.30", V{"/opt/other/2.0.30"}, "/opt/other/2.0.30"), false},
      {"linux version program as a daemon", false,
       proc(10, 2, "2.0.30", V{"/home/u/.local/share/claude/versions/2.0.30", "mcp"},
            "/home/u/.local/share/claude/versions/2.0.30"),
       false},
      {"linux not a version name", false,
       proc(10, 2, "helper", V{"helper"}, "/home/u/.local/share/claude/versions/helper"), false},
  };
  // Index 0 is Claude Code, an order the first catalogue test pins. The list is rebuilt for each
  // case because the platform flag is fixed when it is built.
  for (const auto& c : cases) EXPECT_EQ(catalogue(c.windows)[0]->matches(c.p), c.want) << c.what;
  // A program named by its version is Claude Code's alone.
  const auto version_program = proc(10, 2, "2.0.30", V{"/home/u/.local/share/claude/versions/2.0.30"},
                                    "/home/u/.local/share/claude/versions/2.0.30");
  auto all = catalogue(false);
  // Starts at 1 to skip Claude Code itself.
  for (std::size_t j = 1; j < all.size(); ++j) EXPECT_FALSE(all[j]->matches(version_program)) << all[j]->tool_name;
}

// Desktop needs three things together: an app location in argv[0], a base name of codex, and an
// exact app-server argument. The platform flag plays no part, so both paths are tried with both
// settings.
TEST(Catalogue, CodexDesktopRule) {
  for (bool windows : {false, true}) {
    auto all = catalogue(windows);
    auto& cli = *find_detector(all, "Codex CLI");
    auto& desk = *find_detector(all, "Codex Desktop");
    const auto win_server =
        proc(10, 2, "codex.exe", V{"C:\\Program Files\\WindowsApps\\OpenAI.Codex_1.0\\app\\codex.EXE", "app-server"});
    const auto mac_server = proc(11, 2, "codex", V{"/Applications/ChatGPT.app/Contents/Resources/codex", "app-server"});
    EXPECT_TRUE(desk.matches(mac_server)) << windows;
    EXPECT_FALSE(cli.matches(mac_server));
    EXPECT_EQ(desk.matches(win_server), true) << "codex.EXE base name, any case";
    EXPECT_FALSE(cli.matches(win_server));
    const auto no_token = proc(12, 2, "codex", V{"/Applications/ChatGPT.app/Contents/Resources/codex"});
    EXPECT_FALSE(desk.matches(no_token));
    // Without app-server the same bundled program is an ordinary CLI session, so that one argument
    // decides which detector claims it.
    EXPECT_TRUE(cli.matches(no_token));
    const auto elsewhere = proc(13, 2, "codex", V{"/usr/local/bin/codex", "app-server"});
    EXPECT_FALSE(desk.matches(elsewhere));
    // Outside the app folders neither detector claims the server: the location fails for Desktop,
    // and app-server rules out the CLI.
    EXPECT_FALSE(cli.matches(elsewhere));
    EXPECT_FALSE(desk.matches(proc(14, 2, "codex", V{"/Applications/ChatGPT.app/codex", "--app-server-x"})));
    EXPECT_FALSE(desk.matches(proc(15, 2, "codex", V{"/Applications/ChatGPT.app/codex-helper", "app-server"})));
    // With no command line there is no argv[0] to judge, and the name alone does not make it
    // Desktop.
    EXPECT_FALSE(desk.matches(proc(16, 2, "codex")));
  }
}

// The bundle folder in argv[0] decides, compared with case and with forward slashes. A process
// named x inside Copilot.app matches, while one named Copilot with no path does not.
TEST(Catalogue, CopilotDesktopOnlyByBundlePath) {
  auto all = catalogue(false);
  auto& desk = *find_detector(all, "Copilot Desktop");
  EXPECT_TRUE(desk.matches(proc(10, 2, "Copilot", V{"/Applications/Copilot.app/Contents/MacOS/Copilot"})));
  EXPECT_TRUE(desk.matches(proc(10, 2, "x", V{"/Applications/GitHub Copilot.app/Contents/MacOS/x"})));
  EXPECT_FALSE(desk.matches(proc(10, 2, "x", V{"/applications/copilot.app/Contents/MacOS/x"})));
  EXPECT_FALSE(desk.matches(proc(10, 2, "Copilot.exe", V{"C:\\Program Files\\Copilot.app\\Copilot.exe"})));
  EXPECT_FALSE(desk.matches(proc(10, 2, "Copilot")));
}

}  // namespace
}  // namespace tavrolin::detectors
