// Locating and running the usage tools, and reading what they print.
#include "tavrolin/usage_tools/usage_tools.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/environment.h"
#include "platform/local_time.h"
#include "tavrolin/logs/log_readers.h"
#include "tavrolin/records/usage_tool_health.h"
#include "tavrolin/usage_tools/log_view.h"
#include "tavrolin/usage_tools/tool_folders.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/strings.h"
#include "tavrolin/util/time.h"

namespace tavrolin::usage_tools {

using records::EnrichmentRunError;
using records::TokenFigure;
using records::Settings;
using records::UsageEntries;
using records::UsageEntry;

namespace fs = std::filesystem;

namespace detail {

std::string npm_package_name(const std::string& pkg) {
  std::size_t from = !pkg.empty() && pkg[0] == '@' ? 1 : 0;
  std::size_t at = pkg.find('@', from);
  return at == std::string::npos ? pkg : pkg.substr(0, at);
}

bool npx_package_is_pinned(const std::string& pkg) {
  const std::string name = npm_package_name(pkg);
  if (name.size() + 1 >= pkg.size()) return false;
  // An exact version: digits and dots, with an optional pre-release or build
  // part; ranges ("^1", "1.x", ">=2") and tags ("latest") do not pin.
  std::string_view version(pkg);
  version.remove_prefix(name.size() + 1);
  std::size_t i = 0, dots = 0;
  while (i < version.size() && ((version[i] >= '0' && version[i] <= '9') || version[i] == '.')) {
    if (version[i] == '.') ++dots;
    ++i;
  }
  if (dots != 2 || version[0] == '.' || version[i - 1] == '.') return false;
  if (i == version.size()) return true;
  if (version[i] != '-' && version[i] != '+') return false;
  return std::all_of(version.begin() + static_cast<std::ptrdiff_t>(i) + 1, version.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

}  // namespace detail

namespace {

// One component of an npm package name, safe to use as a folder name.
bool plain_name_part(std::string_view part) {
  if (part.empty() || part[0] == '.' || part.size() > 214) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
  });
}

// node_modules/<name> (two levels for a scoped name), or nothing for a name
// that could lead anywhere else.
std::optional<fs::path> package_dir(const fs::path& root, const std::string& pkg_name) {
  fs::path dir = root / "node_modules";
  if (!pkg_name.empty() && pkg_name[0] == '@') {
    std::size_t slash = pkg_name.find('/');
    if (slash == std::string::npos) return std::nullopt;
    std::string scope = pkg_name.substr(1, slash - 1), name = pkg_name.substr(slash + 1);
    if (!plain_name_part(scope) || !plain_name_part(name)) return std::nullopt;
    return dir / util::path_from_utf8("@" + scope) / util::path_from_utf8(name);
  }
  if (!plain_name_part(pkg_name)) return std::nullopt;
  return dir / util::path_from_utf8(pkg_name);
}

std::string npx_package(const std::string& pkg) {
  if (pkg == "ccusage") return pkg + "@" + CCUSAGE_VERSION;
  return pkg;
}

// The absolute path of the package's "bin" script in the local tool directory
// (the first command when "bin" is an object), read from its package.json on
// every call; nothing without a tool directory, manifest, or "bin". A "bin"
// that leads outside the package folder, or a package name that is not a
// plain npm name, gives nothing.
std::optional<std::string> bundled_bin_entry(const Settings& settings, const std::string& pkg_name) {
  if (!settings.vendor_root) return std::nullopt;
  auto dir = package_dir(util::path_from_utf8(*settings.vendor_root), detail::npm_package_name(pkg_name));
  if (!dir) return std::nullopt;
  auto text = util::read_file(*dir / "package.json", 4u << 20);
  if (!text) return std::nullopt;
  auto manifest = util::parse_ordered_json(*text);
  if (!manifest || !manifest->is_object()) return std::nullopt;
  auto bin = manifest->find("bin");
  if (bin == manifest->end()) return std::nullopt;
  const util::OrderedJson* value = &*bin;
  if (value->is_object()) {
    if (value->empty()) return std::nullopt;
    value = &value->begin().value();  // the first command as the file lists it
  }
  if (!value->is_string()) return std::nullopt;
  const std::string& script = value->get_ref<const std::string&>();
  if (script.empty()) return std::nullopt;
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(*dir / util::path_from_utf8(script), ec), ec);
  if (ec) return std::nullopt;
  return util::path_to_utf8(full);
}

// node_modules/@ccusage/<any>/bin/ccusage(.exe) in the local tool directory.
std::optional<std::string> native_ccusage_binary(const Settings& settings) {
  if (!settings.vendor_root) return std::nullopt;
  fs::path scope = util::path_from_utf8(*settings.vendor_root) / "node_modules" / "@ccusage";
  if (!util::is_directory(scope)) return std::nullopt;
  const char* exe = settings.is_windows ? "ccusage.exe" : "ccusage";
  for (const auto& name : util::list_dir(scope)) {
    fs::path candidate = scope / util::path_from_utf8(name) / "bin" / exe;
    if (util::is_file(candidate)) return util::path_to_utf8(candidate);
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

void ensure_executable(const std::string& path, bool is_windows) {
  if (is_windows) return;
  std::error_code ec;
  fs::permissions(util::path_from_utf8(path),
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
}

std::optional<std::vector<std::string>> bundled_tool_prefix(const Settings& settings,
                                                            const std::string& pkg_name) {
  if (!settings.vendor_root) return std::nullopt;
  const std::string name = npm_package_name(pkg_name);
  if (name == "ccusage") {
    // The package's script only launches this executable (through Node.js,
    // one more process and its memory per run, and on Windows a console
    // window); starting it directly avoids all of that.
    if (auto native = native_ccusage_binary(settings)) {
      ensure_executable(*native, settings.is_windows);
      return std::vector<std::string>{*native};
    }
  }
  return node_tool_prefix(settings, name);
}

std::optional<std::vector<std::string>> node_tool_prefix(const Settings& settings, const std::string& pkg_name) {
  if (!settings.vendor_root || !settings.node_bin) return std::nullopt;
  auto entry = bundled_bin_entry(settings, npm_package_name(pkg_name));
  if (!entry) return std::nullopt;
  ensure_executable(*settings.node_bin, settings.is_windows);
  return std::vector<std::string>{*settings.node_bin, *entry};
}

bool could_not_start(const platform::ChildResult& result) {
  if (result.outcome == platform::ChildOutcome::StartFailed) return true;
  if (result.outcome != platform::ChildOutcome::Exited) return false;
  // Windows' loader: a library or an entry point missing, a bad image, a
  // library that failed to initialise.
  const auto code = static_cast<std::uint32_t>(result.exit_code);
  if (code == 0xC0000135u || code == 0xC0000139u || code == 0xC000007Bu || code == 0xC0000142u) return true;
  // The dynamic loader of a POSIX system.
  return result.exit_code == 127 && result.stderr_text.find("error while loading shared libraries") != std::string::npos;
}

}  // namespace detail

namespace {

std::vector<std::string> argv_from(const Settings& settings, std::optional<std::vector<std::string>> prefix,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (prefix) {
    argv = std::move(*prefix);
  } else {
    argv = {settings.npx_bin, "--yes", npx_package(args[0])};
  }
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return argv;
}

}  // namespace

namespace detail {

std::vector<std::string> tool_argv(const Settings& settings, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  return argv_from(settings, bundled_tool_prefix(settings, args[0]), args);
}

std::string run_usage_tool(const Settings& settings, platform::ChildRunner& runner,
                           const std::vector<std::string>& args, double timeout_seconds,
                           const std::map<std::string, std::string>& env) {
  if (args.empty()) throw EnrichmentRunError("no usage tool named");
  // Every run has a time-out: a zero or negative setting (or NaN) must not
  // mean "wait for ever".
  if (!(timeout_seconds > 0)) throw EnrichmentRunError(args[0] + " has no time-out");
  platform::ChildRequest request;
  auto prefix = bundled_tool_prefix(settings, args[0]);
  if (!prefix && !npx_package_is_pinned(npx_package(args[0])))
    throw EnrichmentRunError(args[0] + " has no pinned version for npx");
  const bool native = prefix && prefix->size() == 1;
  request.argv = argv_from(settings, std::move(prefix), args);
  request.timeout_seconds = timeout_seconds;
  request.env_overrides = env;
  platform::ChildResult result = runner.run(request);
  if (native && could_not_start(result)) {
    // The native program cannot start on this system (a library it needs is
    // missing): Node.js with the same package instead.
    if (auto node = node_tool_prefix(settings, args[0])) {
      request.argv = argv_from(settings, std::move(node), args);
      result = runner.run(request);
    }
  }
  const std::string package = npm_package_name(args[0]);
  if (could_not_start(result)) {
    std::string reason = result.error;
    if (reason.empty()) reason = std::string(util::trim(result.stderr_text.substr(0, 300)));
    if (reason.empty()) {
      char code[32];
      std::snprintf(code, sizeof code, "exit code 0x%08X", static_cast<unsigned>(result.exit_code));
      reason = code;
    }
    std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    records::usage_tool_health().set_cannot_start(package, reason);
    throw EnrichmentRunError(reason);
  }
  if (result.outcome != platform::ChildOutcome::Cancelled) records::usage_tool_health().set_started(package);
  switch (result.outcome) {
    case platform::ChildOutcome::Cancelled:
      throw UsageRunCancelled(result.error);
    case platform::ChildOutcome::StartFailed:
    case platform::ChildOutcome::TimedOut:
      throw EnrichmentRunError(result.error);
    case platform::ChildOutcome::Exited:
      break;
  }
  if (result.exit_code != 0) {
    std::string_view err = util::trim(result.stderr_text);
    if (!err.empty()) throw EnrichmentRunError(std::string(err));
    throw EnrichmentRunError(args[0] + " exited " + std::to_string(result.exit_code));
  }
  return std::move(result.stdout_text);
}

util::Json run_usage_tool_json(const Settings& settings, platform::ChildRunner& runner,
                               const std::vector<std::string>& args, double timeout_seconds,
                               const std::map<std::string, std::string>& env) {
  std::string out = run_usage_tool(settings, runner, args, timeout_seconds, env);
  auto value = util::parse_json(out);
  if (!value) throw EnrichmentRunError("unparsable " + args[0] + " output");
  return std::move(*value);
}

UsageEntries with_gemini_activity(const UsageEntries& entries, const GeminiBounds& bounds) {
  UsageEntries out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    std::optional<std::pair<std::string, std::string>> window;
    if (entry.id && bounds) window = bounds(*entry.id);
    if (window) {
      UsageEntry copy = entry;
      copy.first_activity = window->first;
      copy.last_activity = window->second;
      out.push_back(std::move(copy));
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

}  // namespace detail

ToolDates tool_dates(const std::string& slug) {
  const UsageRules* rules = usage_rules(slug);
  return rules ? rules->dates : ToolDates{};
}

namespace detail {

std::pair<std::string, std::string> ccusage_query_dates(const std::string& slug, const std::string& since,
                                                         const std::string& until, const std::string& today) {
  const ToolDates dates = tool_dates(slug);
  if (!util::parse_date(since) || !util::parse_date(until)) return {since, until};
  std::string ask_since = since, ask_until = until;
  // A conversation active in the days may be last active on any day since.
  if (dates.by_last_activity && util::parse_date(today)) {
    const std::string after_today = util::add_days(today, 1).value_or(until);
    if (after_today > ask_until) ask_until = after_today;
  }
  // A local day reaches into the UTC days on both sides of it.
  if (dates.utc_days) {
    ask_since = util::add_days(ask_since, -1).value_or(ask_since);
    ask_until = util::add_days(ask_until, 1).value_or(ask_until);
  }
  if (dates.until_inclusive) ask_until = util::add_days(ask_until, -1).value_or(ask_until);
  return {ask_since, ask_until};
}

}  // namespace detail

UsageEntries fetch_ccusage_sessions(const Settings& settings, platform::ChildRunner& runner,
                                    const std::string& slug, const std::string& since,
                                    const std::string& until, const GeminiBounds& bounds) {
  // Claude's and Codex's reports read a view of only the logs that can answer the days
  // (log_view.h); the view goes as soon as the run ends.
  const UsageRules* rules = usage_rules(slug);
  std::optional<ToolView> view;
  if (rules && rules->tool_view) view = rules->tool_view(settings, since, platform::get_env);
  return detail::fetch_ccusage_sessions_over(settings, runner, slug, since, until, bounds, std::move(view));
}

UsageEntries detail::fetch_ccusage_sessions_over(const Settings& settings, platform::ChildRunner& runner,
                                                 const std::string& slug, const std::string& since,
                                                 const std::string& until, const GeminiBounds& bounds,
                                                 std::optional<ToolView> view) {
  const auto [ask_since, ask_until] = detail::ccusage_query_dates(slug, since, until, platform::local_today());
  const UsageRules* rules = usage_rules(slug);
  std::map<std::string, std::string> env;
  if (view) env[view->variable] = view->value;
  // Where the tool's log setting names several folders, the runs that read them all (tool_folders.h).
  std::vector<UsageEntries> runs;
  for (const ToolEnvironment& folders : ccusage_folder_runs(settings, slug, platform::get_env)) {
    std::map<std::string, std::string> run_env = env;
    for (const auto& [k, v] : folders) run_env[k] = v;
    util::Json doc = detail::run_usage_tool_json(
        settings, runner, {"ccusage", slug, "session", "--json", "--since", ask_since, "--until", ask_until},
        settings.enrichment_subprocess_timeout_seconds, run_env);
    UsageEntries& run = runs.emplace_back();
    const util::Json* sessions = doc.is_object() ? util::get_array(doc, "sessions") : nullptr;
    if (!sessions) continue;
    for (const auto& item : *sessions) {
      // Only objects are entries; anything else in the list is noise.
      if (auto entry = records::parse_usage_entry(item)) run.push_back(std::move(*entry));
    }
  }
  view.reset();
  UsageEntries entries = first_of_each(std::move(runs));
  if (rules && rules->activity_from_logs) entries = detail::with_gemini_activity(entries, bounds);
  // A tool that keeps the events of the days asked answers exactly them.
  return tool_dates(slug).by_last_activity ? detail::active_within(settings, slug, entries, since, until) : entries;
}

namespace {

std::optional<std::string> local_day_of(const std::optional<std::string>& text) {
  auto instant = text ? util::parse_iso(*text) : std::nullopt;
  if (!instant) return std::nullopt;
  return platform::local_date(*instant);
}

// The local days of the conversation's records, through its reader; nothing
// for a slug without one or a log that cannot be read.
std::optional<std::vector<std::string>> record_days(const Settings& settings, const std::string& slug,
                                                    const std::string& id) {
  std::optional<std::vector<logs::Record>> records = read_records(slug, settings, id);
  if (!records) return std::nullopt;
  std::vector<std::string> days;
  for (auto& r : *records) days.push_back(std::move(r.date));
  return days;
}

}  // namespace

namespace detail {

UsageEntries active_within(const Settings& settings, const std::string& slug, const UsageEntries& entries,
                            const std::string& since, const std::string& until) {
  if (!util::parse_date(since) || !util::parse_date(until)) return entries;
  UsageEntries out;
  out.reserve(entries.size());
  for (const auto& entry : entries) {
    const auto last = local_day_of(entry.last_activity);
    // An entry without a readable last activity cannot be placed: the tool chose it.
    if (!last) {
      out.push_back(entry);
      continue;
    }
    const std::string first = local_day_of(entry.first_activity).value_or(*last);
    if (*last < since || first >= until) continue;  // all of it before or after the days
    const bool inside = (since <= first && first < until) || (since <= *last && *last < until);
    if (!inside) {
      // Active before and after the days: only its log says whether it was in them.
      const auto& id = entry.id;
      auto days = id ? record_days(settings, slug, *id) : std::nullopt;
      if (days && !days->empty() &&
          std::none_of(days->begin(), days->end(), [&](const std::string& d) { return since <= d && d < until; }))
        continue;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace detail

namespace {

// A record's timestamp: the instant, and the text written back for it (the
// same wall time and offset, "+00:00" for UTC).
struct Stamp {
  util::Micros instant = 0;
  std::string text;
};

std::optional<Stamp> read_stamp(const util::Json& record) {
  auto ts = util::get_string(record, "timestamp");
  if (!ts || ts->empty()) return std::nullopt;
  std::string text = *ts;
  if (text.back() == 'Z' || text.back() == 'z') text = text.substr(0, text.size() - 1) + "+00:00";
  auto instant = platform::parse_iso_local(text);
  if (!instant) return std::nullopt;
  // The offset as written: "+HH:MM", "+HHMM" or "+HH" after the time.
  std::optional<int> offset_minutes;
  std::size_t t = text.find_first_of("Tt ");
  std::size_t sign = t == std::string::npos ? std::string::npos : text.find_first_of("+-", t);
  if (sign != std::string::npos) {
    std::string digits;
    for (char c : text.substr(sign + 1))
      if (c >= '0' && c <= '9') digits += c;
    if (digits.size() >= 2) {
      int h = std::stoi(digits.substr(0, 2));
      int m = digits.size() >= 4 ? std::stoi(digits.substr(2, 2)) : 0;
      offset_minutes = (text[sign] == '-' ? -1 : 1) * (h * 60 + m);
    }
  }
  Stamp stamp{*instant, {}};
  if (!offset_minutes) {
    // No offset: local wall time, written back without one.
    auto parsed_utc = util::parse_iso(text);
    std::string s = util::format_utc_iso(parsed_utc ? *parsed_utc : *instant);
    stamp.text = s.substr(0, s.size() - 6);  // drop "+00:00"
    return stamp;
  }
  util::Micros wall = *instant + util::Micros{*offset_minutes} * 60'000'000;
  std::string s = util::format_utc_iso(wall);
  int off = *offset_minutes < 0 ? -*offset_minutes : *offset_minutes;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", *offset_minutes < 0 ? '-' : '+', off / 60, off % 60);
  stamp.text = s.substr(0, s.size() - 6) + buf;
  return stamp;
}

std::int64_t count_of(const util::Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  double d = it->get<double>();
  if (!(d > -9e15 && d < 9e15)) return 0;
  return static_cast<std::int64_t>(d);
}

// Sums of outside numbers saturate instead of overflowing.
void add_to(std::int64_t& total, std::int64_t value) {
  if (__builtin_add_overflow(total, value, &total))
    total = value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

double cost_of(const util::Json& record) {
  auto it = record.find("cost");
  if (it == record.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// One group of aiusage records (one conversation) as a usage entry.
UsageEntry aiusage_group_to_entry(const std::vector<util::Json>& records) {
  std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0, total = 0;
  double cost = 0.0;
  std::set<std::string> models;
  std::optional<Stamp> first, last;
  util::Json session_id = nullptr;
  bool have_id = false;
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    if (!have_id) {
      auto it = r.find("sessionId");
      if (it != r.end()) session_id = *it;
      have_id = true;
    }
    if (auto s = read_stamp(r)) {
      if (!first || s->instant < first->instant) first = s;
      if (!last || s->instant > last->instant) last = s;
    }
    std::int64_t in = count_of(r, "inputTokens"), out = count_of(r, "outputTokens"),
                 thinking = count_of(r, "thinkingTokens"), cr = count_of(r, "cacheReadTokens"),
                 cw = count_of(r, "cacheWriteTokens");
    add_to(input, in);
    add_to(output, out);
    add_to(output, thinking);
    add_to(cache_read, cr);
    add_to(cache_write, cw);
    for (std::int64_t v : {in, out, thinking, cr, cw}) add_to(total, v);
    cost += cost_of(r);
    if (auto m = util::get_string(r, "model"); m && !m->empty()) models.insert(*m);
  }
  UsageEntry entry;
  entry.id = records::parse_entry_id(session_id);
  if (first) entry.first_activity = first->text;
  if (last) entry.last_activity = last->text;
  entry.tokens[TokenFigure::Input] = input;
  entry.tokens[TokenFigure::Output] = output;
  entry.tokens[TokenFigure::CacheRead] = cache_read;
  entry.tokens[TokenFigure::CacheCreation] = cache_write;
  entry.tokens.total() = total;
  entry.cost = cost;
  entry.cost_to_apportion = cost;
  entry.model_names.assign(models.begin(), models.end());
  entry.counts.tokens[TokenFigure::Input] = static_cast<double>(input);
  entry.counts.tokens[TokenFigure::Output] = static_cast<double>(output);
  entry.counts.tokens[TokenFigure::CacheRead] = static_cast<double>(cache_read);
  entry.counts.tokens[TokenFigure::CacheCreation] = static_cast<double>(cache_write);
  entry.counts.tokens.total() = static_cast<double>(total);
  entry.counts.price_names = entry.model_names;
  return entry;
}

}  // namespace

UsageEntries fetch_aiusage_sessions(const Settings& settings, platform::ChildRunner& runner,
                                    const std::string& slug, const std::string& since,
                                    const std::string& until) {
  const std::string& pkg = settings.aiusage_package;
  const double timeout = settings.enrichment_aiusage_timeout_seconds;
  detail::run_usage_tool(settings, runner, {pkg, "parse", "--tool", slug, "--no-progress"}, timeout);
  util::Json records = detail::run_usage_tool_json(settings, runner, {pkg, "export", "--format", "json"}, timeout);
  UsageEntries entries;
  if (!records.is_array()) return entries;

  // Groups in order of first appearance; the key is the id's JSON text, so
  // records without an id ("null") form one group of their own.
  std::vector<std::vector<util::Json>> groups;
  std::map<std::string, std::size_t> index;
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    auto tool = util::get_string(r, "tool");
    if (!tool || *tool != slug) continue;
    auto stamp = read_stamp(r);
    if (!stamp) continue;
    std::string day = platform::local_date(stamp->instant);
    if (!(since <= day && day < until)) continue;
    auto it = r.find("sessionId");
    std::string key = it == r.end() ? "null" : util::dump_ascii(*it);
    auto [pos, inserted] = index.try_emplace(key, groups.size());
    if (inserted) groups.emplace_back();
    groups[pos->second].push_back(r);
  }
  for (const auto& g : groups) entries.push_back(aiusage_group_to_entry(g));
  return entries;
}

UsageTools::UsageTools(Settings settings, platform::ChildRunner& runner, GeminiBounds bounds)
    : settings_(std::move(settings)), runner_(runner), bounds_(std::move(bounds)) {
  if (!bounds_) {
    // Its own copy of the settings: the fetcher may be moved or copied.
    bounds_ = [s = settings_](const std::string& id) { return logs::gemini_activity_bounds(s, id); };
  }
}

UsageEntries UsageTools::fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                                const std::string& until) {
  return usage_tools::fetch_ccusage_sessions(settings_, runner_, slug, since, until, bounds_);
}

UsageEntries UsageTools::fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                                const std::string& until) {
  return usage_tools::fetch_aiusage_sessions(settings_, runner_, slug, since, until);
}

}  // namespace tavrolin::usage_tools
