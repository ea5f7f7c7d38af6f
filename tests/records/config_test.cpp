/*
 * Checks how settings are worked out from a variable lookup, a home folder, an install root and a
 * Windows flag. Most cases pass a made-up context from `context` to `load_settings` and compare
 * fields, so the machine's own variables have no say in them; expected paths come from `under`,
 * which joins them the way the host does. The cases run from defaults through overrides, empty
 * texts and malformed numbers to the places where node and the install root are looked for on
 * disk. The last one reads the real process.
 */
#include "tavrolin/records/config.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/environment.h"
#include "support/temp_dir.h"
#include "tavrolin/records/events.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::records {
namespace {

using test::TempDir;

// A name missing from `vars` is unset, while a name mapped to "" is set but empty. The tests
// depend on that difference, since an empty path, an empty number and an empty host are treated
// differently.
SettingsContext context(std::map<std::string, std::string> vars, const std::string& home = "home",
                        const std::string& install_root = "", bool windows = false) {
  SettingsContext ctx;
  // The lookup owns its map, so it stays usable after the caller's temporary map is gone.
  ctx.env = [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  ctx.home = home;
  ctx.install_root = install_root;
  ctx.is_windows = windows;
  return ctx;
}

// Joined through path objects rather than as text, so the expected value has the host's
// separators: on Linux, "/h" with ".codex" and "sessions" gives "/h/.codex/sessions".
std::string under(const std::string& base, std::initializer_list<const char*> parts) {
  auto p = util::path_from_utf8(base);
  for (const char* part : parts) p /= part;
  return util::path_to_utf8(p);
}

TEST(Settings, DefaultsWithoutVariables) {
  // Home and install root differ on purpose: a default built on the wrong one of the two would
  // show in the comparisons below.
  const Settings s = load_settings(context({}, "/h", "/opt/tavrolin"));
  EXPECT_EQ(s.db_path, under("/h", {".tavrolin", "tavrolin.db"}));
  EXPECT_EQ(s.browser_spool_dir, under("/h", {".tavrolin", "browser_spool"}));
  EXPECT_EQ(s.browser_adapters_path, under("/opt/tavrolin", {"browser", "extension", "adapters.json"}));
  EXPECT_EQ(s.poll_interval_seconds, 2.0);
  EXPECT_EQ(s.dashboard_host, "127.0.0.1");
  EXPECT_EQ(s.dashboard_port, 8420);
  // The build has no account service by default.
  EXPECT_EQ(s.web_base_url, "");
  EXPECT_EQ(s.api_base_url, "");
  EXPECT_EQ(s.web_dashboard_url, "");
  EXPECT_EQ(s.sync_interval_seconds, 120);
  EXPECT_EQ(s.sync_lookback_days, 2);
  EXPECT_EQ(EVENT_SCHEMA_VERSION, 1);  // the version events are written with
  EXPECT_EQ(s.npx_bin, "npx");
  EXPECT_EQ(s.codex_sessions_dir, under("/h", {".codex", "sessions"}));
  EXPECT_EQ(s.claude_projects_dir, under("/h", {".claude", "projects"}));
  EXPECT_EQ(s.gemini_tmp_dir, under("/h", {".gemini", "tmp"}));
  EXPECT_EQ(s.copilot_session_state_dir, under("/h", {".copilot", "session-state"}));
  EXPECT_EQ(s.codex_auth_path, under("/h", {".codex", "auth.json"}));
  // `rfind` with position 0 can match at the start alone, so this is a prefix test. The package's
  // full name is left open here.
  EXPECT_EQ(s.aiusage_package.rfind("@", 0), 0u);  // a scoped package name
  EXPECT_EQ(s.enrichment_overlap_grace_seconds, 120);
  EXPECT_EQ(s.enrichment_min_duration_seconds, 60);
  EXPECT_EQ(s.conversation_live_window_seconds, 1800);
  EXPECT_EQ(s.enrichment_subprocess_timeout_seconds, 30);
  EXPECT_EQ(s.enrichment_aiusage_timeout_seconds, 90);
  // Node is looked for on disk, so these two hold as long as no node sits in the vendor folder
  // under /opt/tavrolin.
  EXPECT_FALSE(s.vendor_root.has_value());
  EXPECT_FALSE(s.node_bin.has_value());
}

TEST(Settings, VariablesOverrideAndPathsAreTakenAsGiven) {
  const Settings s = load_settings(context({{"TAVROLIN_DB_PATH", "~/elsewhere/x.db"},
                                            {"TAVROLIN_POLL_INTERVAL", "0.5"},
                                            {"TAVROLIN_DASHBOARD_PORT", "0"},
                                            {"TAVROLIN_DASHBOARD_HOST", ""},
                                            {"TAVROLIN_SYNC_INTERVAL", "007"},
                                            {"TAVROLIN_NPX_BIN", "/usr/bin/npx"},
                                            {"TAVROLIN_AIUSAGE_PACKAGE", "@scope/tool@1.2.3"},
                                            {"TAVROLIN_MIN_ENRICH_DURATION", "0"},
                                            {"TAVROLIN_AIUSAGE_TIMEOUT", "12.25"}},
                                           "/h"));
  // The "~" stays a literal character: no home folder is put in its place.
  EXPECT_EQ(s.db_path, "~/elsewhere/x.db");
  // The spool stays under home when the database moves.
  EXPECT_EQ(s.browser_spool_dir, under("/h", {".tavrolin", "browser_spool"}));
  EXPECT_EQ(s.poll_interval_seconds, 0.5);
  // Zero is the lowest port accepted; 65536, in the malformed cases further down, is one past the
  // highest.
  EXPECT_EQ(s.dashboard_port, 0);
  EXPECT_EQ(s.dashboard_host, "");
  // Leading zeros are allowed and the number is read as decimal, so "007" is 7.
  EXPECT_EQ(s.sync_interval_seconds, 7);
  EXPECT_EQ(s.npx_bin, "/usr/bin/npx");
  EXPECT_EQ(s.aiusage_package, "@scope/tool@1.2.3");
  EXPECT_EQ(s.enrichment_min_duration_seconds, 0);
  EXPECT_EQ(s.enrichment_aiusage_timeout_seconds, 12.25);
}

TEST(Settings, BaseUrlsLoseTrailingSlashesAndEmptyMeansUnset) {
  for (const char* url : {"https://example.test", "https://example.test/", "https://example.test///"}) {
    const Settings s = load_settings(context({{"TAVROLIN_WEB_URL", url}, {"TAVROLIN_API_URL", url}}));
    EXPECT_EQ(s.web_base_url, "https://example.test") << url;
    EXPECT_EQ(s.api_base_url, "https://example.test") << url;
    EXPECT_EQ(s.web_dashboard_url, "https://example.test/dashboard") << url;
  }
  const Settings empty = load_settings(context({{"TAVROLIN_WEB_URL", ""}, {"TAVROLIN_API_URL", ""}}));
  EXPECT_EQ(empty.web_base_url, "");  // the build-time default, empty in this build
  EXPECT_EQ(empty.web_dashboard_url, "");
  // A lone slash strips down to nothing and then counts as unset. Without that rule the dashboard
  // address would become "/dashboard", which has no host.
  const Settings slash = load_settings(context({{"TAVROLIN_WEB_URL", "/"}}));
  EXPECT_EQ(slash.web_base_url, "");
  EXPECT_EQ(slash.web_dashboard_url, "");
}

// A launcher that expands an unset shell variable gives an empty text: an
// empty path names nothing and takes the default, like the empty URLs.
TEST(Settings, EmptyPathSettingsTakeTheirDefaults) {
  std::map<std::string, std::string> empty;
  for (const char* var : {"TAVROLIN_DB_PATH", "TAVROLIN_BROWSER_SPOOL", "TAVROLIN_BROWSER_ADAPTERS",
                          "TAVROLIN_NPX_BIN", "TAVROLIN_CODEX_SESSIONS_DIR", "TAVROLIN_CLAUDE_PROJECTS_DIR",
                          "TAVROLIN_GEMINI_TMP_DIR", "TAVROLIN_COPILOT_SESSION_DIR", "TAVROLIN_CODEX_AUTH_PATH"})
    empty[var] = "";
  // `s` has the nine variables set to an empty text and `d` has none of them set, with the same
  // home and install root, so a difference between the two can come only from the empty texts.
  const Settings s = load_settings(context(empty, "/h", "/opt/tavrolin"));
  const Settings d = load_settings(context({}, "/h", "/opt/tavrolin"));
  const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
      {"DB_PATH", {s.db_path, d.db_path}},
      {"BROWSER_SPOOL_DIR", {s.browser_spool_dir, d.browser_spool_dir}},
      {"BROWSER_ADAPTERS_PATH", {s.browser_adapters_path, d.browser_adapters_path}},
      {"NPX_BIN", {s.npx_bin, d.npx_bin}},
      {"CODEX_SESSIONS_DIR", {s.codex_sessions_dir, d.codex_sessions_dir}},
      {"CLAUDE_PROJECTS_DIR", {s.claude_projects_dir, d.claude_projects_dir}},
      {"GEMINI_TMP_DIR", {s.gemini_tmp_dir, d.gemini_tmp_dir}},
      {"COPILOT_SESSION_STATE_DIR", {s.copilot_session_state_dir, d.copilot_session_state_dir}},
      {"CODEX_AUTH_PATH", {s.codex_auth_path, d.codex_auth_path}},
  };
  for (const auto& [name, got] : cases) {
    // Equality alone would also pass if both sides were empty, so a real default is asked for
    // first.
    EXPECT_FALSE(got.first.empty()) << name;
    EXPECT_EQ(got.first, got.second) << name;
  }
  // Two defaults are also checked against fixed values, in case both loads went wrong in the same
  // way.
  EXPECT_EQ(s.db_path, under("/h", {".tavrolin", "tavrolin.db"}));
  EXPECT_EQ(s.npx_bin, "npx");
  // A path of one blank is a name, taken as given.
  EXPECT_EQ(load_settings(context({{"TAVROLIN_DB_PATH", " "}}, "/h")).db_path, " ");
}

// Numbers are taken strictly: no sign, blank, exponent, unit or hex prefix, and a decimal point
// needs digits on both sides, so "0.5" passes while ".5" and "2." do not. Whole-number settings
// refuse "120.0" as well. Size counts too: the long row of nines exceeds a 64-bit integer, and 400
// nines exceed the largest double, about 1.8e308.
TEST(Settings, MalformedNumbersStopStartupNamingTheVariableAndText) {
  struct Case {
    const char* var;
    std::string text;
  } cases[] = {
      {"TAVROLIN_DASHBOARD_PORT", "8420.0"}, {"TAVROLIN_DASHBOARD_PORT", "-1"},
      {"TAVROLIN_DASHBOARD_PORT", "65536"},  {"TAVROLIN_DASHBOARD_PORT", "+8420"},
      {"TAVROLIN_DASHBOARD_PORT", "0x10"},   {"TAVROLIN_SYNC_INTERVAL", "120.0"},
      {"TAVROLIN_SYNC_INTERVAL", "1e3"},     {"TAVROLIN_SYNC_INTERVAL", " 2"},
      {"TAVROLIN_SYNC_INTERVAL", ""},        {"TAVROLIN_SYNC_INTERVAL", "99999999999999999999999"},
      {"TAVROLIN_SYNC_LOOKBACK_DAYS", "2 "}, {"TAVROLIN_POLL_INTERVAL", "-1"},
      {"TAVROLIN_POLL_INTERVAL", "-0.5"},    {"TAVROLIN_POLL_INTERVAL", "nan"},
      {"TAVROLIN_POLL_INTERVAL", "inf"},     {"TAVROLIN_POLL_INTERVAL", "1e3"},
      {"TAVROLIN_POLL_INTERVAL", ""},        {"TAVROLIN_POLL_INTERVAL", "."},
      {"TAVROLIN_POLL_INTERVAL", "2."},      {"TAVROLIN_POLL_INTERVAL", ".5"},
      {"TAVROLIN_POLL_INTERVAL", "1,5"},     {"TAVROLIN_POLL_INTERVAL", "\xD9\xA3"},  // Arabic-Indic three
      {"TAVROLIN_POLL_INTERVAL", std::string(400, '9')},
      {"TAVROLIN_ENRICHMENT_TIMEOUT", "30s"}, {"TAVROLIN_CONVERSATION_LIVE_WINDOW", "1800 "},
      {"TAVROLIN_ENRICHMENT_OVERLAP_GRACE", "NaN"}, {"TAVROLIN_MIN_ENRICH_DURATION", "Infinity"},
  };
  for (const auto& c : cases) {
    try {
      load_settings(context({{c.var, c.text}}));
      // Reached when no exception came. The failure is recorded without ending the test, so the
      // remaining cases still run.
      ADD_FAILURE() << c.var << "=" << c.text << " was accepted";
    } catch (const SettingsError& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(c.var), std::string::npos) << msg;
      // The text must appear in quotes, which makes stray blanks and an empty value visible in the
      // message, as in " 2" or "".
      EXPECT_NE(msg.find(std::string("\"") + c.text + "\""), std::string::npos) << msg;
    }
  }
}

TEST(Settings, LocalToolDirectoryIsTheFirstCandidateHoldingNode) {
  // Two candidates are in play: the packaged vendor folder and packaging/vendor under the install
  // root. The packaged one exists from the start but has no node yet, so the second must win
  // first.
  TempDir tmp;
  const auto root = tmp.path() / "install";
  const auto packaged = tmp.path() / "app" / "vendor";
  util::fs::create_directories(packaged);  // no node inside: does not count
  ASSERT_TRUE(util::write_file(root / "packaging" / "vendor" / "node", "#!"));
  // Both file names are present, so the result shows that the context's flag picks the name:
  // "node" here, with `is_windows` false.
  ASSERT_TRUE(util::write_file(root / "packaging" / "vendor" / "node.exe", "MZ"));
  SettingsContext ctx = context({}, "home", util::path_to_utf8(root));
  ctx.packaged_vendor_dir = util::path_to_utf8(packaged);
  Settings s = load_settings(ctx);
  ASSERT_TRUE(s.vendor_root.has_value());
  EXPECT_EQ(*s.vendor_root, util::path_to_utf8(root / "packaging" / "vendor"));
  EXPECT_EQ(*s.node_bin, util::path_to_utf8(root / "packaging" / "vendor" / "node"));

  // Once the packaged folder holds the program it wins, although the install root still has its
  // own node.exe. This shows the order of the candidates.
  ASSERT_TRUE(util::write_file(packaged / "node.exe", "MZ"));
  // The flag in the context decides, not the host, so the Windows choice can be tested on other
  // systems too.
  ctx.is_windows = true;
  s = load_settings(ctx);
  EXPECT_EQ(*s.vendor_root, util::path_to_utf8(packaged));
  EXPECT_EQ(*s.node_bin, util::path_to_utf8(packaged / "node.exe"));
  EXPECT_TRUE(s.is_windows);
}

// The search climbs from the program's path. With "packaging" in the tree's root, build/bin and
// build are passed over; once build has a "packaging" of its own, it is nearer and wins. The
// program file itself is not created, so the path need not exist.
TEST(Settings, InstallRootIsTheNearestAncestorHoldingPackaging) {
  TempDir tmp;
  const auto root = tmp.path() / "tree";
  util::fs::create_directories(root / "packaging");
  util::fs::create_directories(root / "build" / "bin");
  EXPECT_EQ(platform::find_install_root(util::path_to_utf8(root / "build" / "bin" / "tavrolin")),
            util::path_to_utf8(root));
  util::fs::create_directories(root / "build" / "packaging");
  EXPECT_EQ(platform::find_install_root(util::path_to_utf8(root / "build" / "bin" / "tavrolin")),
            util::path_to_utf8(root / "build"));
  // Holds as long as no folder above the temporary one contains "packaging".
  EXPECT_EQ(platform::find_install_root(util::path_to_utf8(tmp.path() / "x" / "tavrolin")), "");
  EXPECT_EQ(platform::find_install_root(""), "");
  // A test program built inside the source tree finds the tree from its own path.
  const std::string src = TAVROLIN_TEST_SOURCE_DIR, bin = TAVROLIN_TEST_BINARY_DIR;
  // The added "/" keeps a sibling such as "src-build" from counting as inside "src". Builds
  // outside the tree skip the check, as no ancestor need hold "packaging" there.
  if (bin.rfind(src + "/", 0) == 0 && util::is_directory(util::path_from_utf8(src) / "packaging")) {
    EXPECT_FALSE(platform::find_install_root(platform::executable_path()).empty());
  }
}

TEST(Settings, ProcessContextReadsThisProcess) {
  const SettingsContext ctx = process_settings_context();
  EXPECT_FALSE(ctx.home.empty());
  EXPECT_EQ(ctx.is_windows, platform::is_windows());
  EXPECT_FALSE(ctx.env("TAVROLIN_SURELY_NOT_SET_ANYWHERE").has_value());
  // Either spelling will do, because Windows commonly stores the name as "Path".
  EXPECT_TRUE(ctx.env("PATH").has_value() || ctx.env("Path").has_value());
}

}  // namespace
}  // namespace tavrolin::records
