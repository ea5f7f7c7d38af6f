/*
 * Turns a SettingsContext into one Settings value: load_settings asks the context's lookup for a
 * variable, falls back to a default built from the home or installation folder, and passes number
 * text through strict parsers. A malformed number throws SettingsError, so the caller gets a full
 * result or none. For the running program, process_settings_context fills the context from the
 * platform first. The data folder is not stored; the helpers after load_settings work it out from
 * db_path, so the credentials and lock files follow the database when it is moved.
 */
#include "tavrolin/records/config.h"

#include <charconv>
#include <cmath>

#include "platform/environment.h"
#include "tavrolin/records/build_config.h"
#include "tavrolin/util/fs.h"

namespace tavrolin::records {
namespace {

// The published package of the aiusage CLI (a scoped name: there is no unscoped one).
constexpr const char* kDefaultAiusagePackage = "@aiusage/cli";

// Every number setting is a count of seconds or days; beyond a century it
// would overflow the clocks that wait on it.
constexpr std::int64_t kMaxSeconds = 3'153'600'000;  // 100 years
// 36,500 days of 86,400 seconds make the 3,153,600,000 above, so both limits mean the same span.
// parse_float spells the seconds limit out in its message, which has to change with it.
constexpr std::int64_t kMaxDays = 36'500;

// False for empty text, which the parsers rely on to refuse an empty variable or a missing half of
// a decimal.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Being noreturn, it lets the parsers carry on after a failed check without an else branch.
[[noreturn]] void malformed(const std::string& var, const std::string& text, const char* kind) {
  throw SettingsError(var + " must be " + kind + ", got \"" + text + "\"");
}

// Integers are ASCII digits only: no sign, blanks, fraction or exponent.
std::int64_t parse_integer(const std::string& var, const std::string& text, std::int64_t lo, std::int64_t hi) {
  std::int64_t v = 0;
  // Checked before from_chars, which would itself take a leading minus and stop quietly at the
  // first character that is not a digit.
  if (!all_digits(text)) malformed(var, text, "a whole number");
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits too long for 64 bits set ec and get the range message as well. A port of "70000"
  // reports a whole number from 0 to 65535.
  if (ec != std::errc() || ptr != text.data() + text.size() || v < lo || v > hi)
    malformed(var, text, ("a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)).c_str());
  return v;
}

// Floats are digits with an optional "." and more digits: no sign, exponent,
// blanks, nan or inf, so a negative or NaN interval cannot come from here.
double parse_float(const std::string& var, const std::string& text) {
  const auto dot = text.find('.');
  // "0.5" is checked as "0" and "5". ".5" and "5." fail because one half is empty, and "1.2.3"
  // fails because its second half, "2.3", still holds a dot.
  const bool ok = dot == std::string::npos
                      ? all_digits(text)
                      : all_digits(std::string_view(text).substr(0, dot)) &&
                            all_digits(std::string_view(text).substr(dot + 1));
  if (!ok) malformed(var, text, "a decimal number such as 2 or 0.5");
  double v = 0;
  // from_chars ignores the locale, so "0.5" reads the same where the decimal sign is a comma.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v) || v > kMaxSeconds)
    malformed(var, text, "a decimal number from 0 to 3153600000");
  return v;
}

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Parts must be relative, since appending one with a leading slash would replace the base. An
// empty base gives a path relative to the working directory.
std::string join_path(const std::string& base, std::initializer_list<const char*> parts) {
  util::fs::path p = util::path_from_utf8(base);
  for (const char* part : parts) p /= part;
  return util::path_to_utf8(p);
}

}  // namespace

Settings load_settings(const SettingsContext& ctx) {
  const auto env = [&](const char* name) -> std::optional<std::string> {
    // Calling an empty std::function would throw, so a context without a lookup simply yields the
    // defaults.
    if (!ctx.env) return std::nullopt;
    return ctx.env(name);
  };
  // An empty path names nothing (SQLite would open a private temporary
  // database, an empty spool would be the working directory): unset.
  const auto path = [&](const char* name, std::string fallback) {
    auto v = env(name);
    return v && !v->empty() ? *v : fallback;
  };
  // Unlike path and url, a variable that is set but empty counts as given here and yields empty
  // text.
  const auto text = [&](const char* name, const char* fallback) {
    auto v = env(name);
    return v ? *v : std::string(fallback);
  };
  // A variable that is set but empty reaches the parser and throws; the fallback applies when it
  // is unset.
  const auto number = [&](const char* name, double fallback) {
    auto v = env(name);
    return v ? parse_float(name, *v) : fallback;
  };
  const auto integer = [&](const char* name, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    auto v = env(name);
    return v ? parse_integer(name, *v, lo, hi) : fallback;
  };
  // An empty URL variable counts as unset.
  const auto url = [&](const char* name, const char* build_default) {
    auto v = env(name);
    return strip_trailing_slashes(v && !v->empty() ? *v : std::string(build_default));
  };

  Settings s;
  s.is_windows = ctx.is_windows;
  s.home = ctx.home;
  s.install_root = ctx.install_root;
  s.packaged_vendor_dir = ctx.packaged_vendor_dir;

  // In the order the settings are documented; the first malformed one is reported.
  s.db_path = path("TAVROLIN_DB_PATH", join_path(ctx.home, {".tavrolin", "tavrolin.db"}));
  s.browser_spool_dir = path("TAVROLIN_BROWSER_SPOOL", join_path(ctx.home, {".tavrolin", "browser_spool"}));
  s.browser_adapters_path =
      path("TAVROLIN_BROWSER_ADAPTERS", join_path(ctx.install_root, {"browser", "extension", "adapters.json"}));
  s.poll_interval_seconds = number("TAVROLIN_POLL_INTERVAL", 2.0);
  s.dashboard_host = text("TAVROLIN_DASHBOARD_HOST", "127.0.0.1");
  // The range is checked before the cast, so narrowing to int cannot change the value.
  s.dashboard_port = static_cast<int>(integer("TAVROLIN_DASHBOARD_PORT", 8420, 0, 65535));
  s.web_base_url = url("TAVROLIN_WEB_URL", build_config::WEB_BASE_URL);
  // Needs web_base_url resolved first: its trailing slashes are gone, so one slash joins the two.
  // An empty base stays empty instead of becoming a bare "/dashboard".
  s.web_dashboard_url = s.web_base_url.empty() ? std::string() : s.web_base_url + "/dashboard";
  s.api_base_url = url("TAVROLIN_API_URL", build_config::API_BASE_URL);
  s.sync_interval_seconds = integer("TAVROLIN_SYNC_INTERVAL", 120, 0, kMaxSeconds);
  s.sync_lookback_days = integer("TAVROLIN_SYNC_LOOKBACK_DAYS", 2, 0, kMaxDays);
  // A command, often a path; an empty one would run nothing.
  s.npx_bin = path("TAVROLIN_NPX_BIN", "npx");
  s.codex_sessions_dir = path("TAVROLIN_CODEX_SESSIONS_DIR", join_path(ctx.home, {".codex", "sessions"}));
  s.claude_projects_dir = path("TAVROLIN_CLAUDE_PROJECTS_DIR", join_path(ctx.home, {".claude", "projects"}));
  s.gemini_tmp_dir = path("TAVROLIN_GEMINI_TMP_DIR", join_path(ctx.home, {".gemini", "tmp"}));
  s.copilot_session_state_dir =
      path("TAVROLIN_COPILOT_SESSION_DIR", join_path(ctx.home, {".copilot", "session-state"}));
  s.codex_auth_path = path("TAVROLIN_CODEX_AUTH_PATH", join_path(ctx.home, {".codex", "auth.json"}));
  s.aiusage_package = text("TAVROLIN_AIUSAGE_PACKAGE", kDefaultAiusagePackage);
  s.enrichment_overlap_grace_seconds = number("TAVROLIN_ENRICHMENT_OVERLAP_GRACE", 120);
  s.enrichment_min_duration_seconds = number("TAVROLIN_MIN_ENRICH_DURATION", 60);
  s.conversation_live_window_seconds = number("TAVROLIN_CONVERSATION_LIVE_WINDOW", 1800);
  s.enrichment_subprocess_timeout_seconds = number("TAVROLIN_ENRICHMENT_TIMEOUT", 30);
  s.enrichment_aiusage_timeout_seconds = number("TAVROLIN_AIUSAGE_TIMEOUT", 90);

  // The local tool directory: the packaged "vendor" folder beside the
  // executable, then packaging/vendor of the installation root.
  std::vector<std::string> candidates;
  if (!ctx.packaged_vendor_dir.empty()) candidates.push_back(ctx.packaged_vendor_dir);
  // Without the check, an empty root would turn into "packaging/vendor" under the working
  // directory.
  if (!ctx.install_root.empty()) candidates.push_back(join_path(ctx.install_root, {"packaging", "vendor"}));
  if (auto dir = find_vendor_root(candidates, ctx.is_windows)) {
    // Built before dir is moved from on the next line. Both fields are set together or both stay
    // unset.
    s.node_bin = util::path_to_utf8(util::path_from_utf8(*dir) / node_exe_name(ctx.is_windows));
    s.vendor_root = std::move(dir);
  }
  return s;
}

std::string data_dir(const Settings& settings) {
  const util::fs::path dir = util::path_from_utf8(settings.db_path).parent_path();
  return dir.empty() ? std::string(".") : util::path_to_utf8(dir);
}

bool is_default_data_dir(const Settings& settings) {
  if (settings.home.empty()) return false;
  // Normalising is purely textual, so "x/../.tavrolin" under home matches, but symbolic links are
  // not followed.
  const util::fs::path dir = util::path_from_utf8(data_dir(settings)).lexically_normal();
  const util::fs::path home_dir = (util::path_from_utf8(settings.home) / ".tavrolin").lexically_normal();
  return dir == home_dir;
}

std::string credentials_path(const Settings& settings) { return join_path(data_dir(settings), {"credentials.json"}); }

std::string engine_lock_path(const Settings& settings) { return join_path(data_dir(settings), {"engine.lock"}); }

SettingsContext process_settings_context() {
  SettingsContext ctx;
  ctx.env = [](const std::string& name) { return platform::get_env(name); };
  ctx.home = platform::home_dir();
  const std::string exe = platform::executable_path();
  ctx.install_root = platform::find_install_root(exe);
  // With no executable path the field stays empty and load_settings skips that candidate, rather
  // than trying a bare "vendor" in the working directory.
  if (!exe.empty())
    ctx.packaged_vendor_dir = util::path_to_utf8(util::path_from_utf8(exe).parent_path() / "vendor");
  ctx.is_windows = platform::is_windows();
  return ctx;
}

std::string node_exe_name(bool is_windows) { return is_windows ? "node.exe" : "node"; }

std::optional<std::string> find_vendor_root(const std::vector<std::string>& candidates, bool is_windows) {
  for (const auto& dir : candidates) {
    // An empty folder name would make the test below look for node in the working directory.
    if (dir.empty()) continue;
    if (util::is_file(util::path_from_utf8(dir) / node_exe_name(is_windows))) return dir;
  }
  return std::nullopt;
}

}  // namespace tavrolin::records
