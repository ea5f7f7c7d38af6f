// usage_tools/: running the usage-reporting tools and parsing what they print.
//
// Running the usage-reporting tools (ccusage, aiusage) and turning their JSON
// into usage entries (usage_entry.h).
//
// A tool is run from the local tool directory when it holds a copy (Node.js
// plus the npm package; for ccusage its native executable where the directory
// has one, started directly rather than through the package's script, and
// Node.js with the package where that executable cannot start), else
// through `npx --yes`, which fetches the package: the fallback names a pinned
// version (ccusage@CCUSAGE_VERSION) so that no newer, unreviewed release is
// fetched and run. A package name may carry its own exact "@version" (a
// TAVROLIN_AIUSAGE_PACKAGE such as "@scope/tool@1.2.3"); that version is kept,
// and a package without one is never fetched by npx (it runs from a local copy
// only).
//
// THE SEAM. Every caller (enrichment, live usage, day conversations) reaches a
// usage tool through a UsageFetcher, whose two fetch operations are the only
// way a tool is run. UsageTools is the real one; the process's answer service
// (usage_answers.h) goes in front of it and hands out UsageFetchers of its
// own, and tests either replace the fetcher or give UsageTools a fake
// platform::ChildRunner that records every run.
//
// Nothing here is cached between calls; every call starts its own child and
// blocks until it ends or times out. All functions are safe to call from
// several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_rules.h"
#include "tavrolin/util/json.h"

namespace tavrolin::usage_tools {

// The ccusage version the npx fallback fetches and the tests run.
inline constexpr const char* CCUSAGE_VERSION = "20.0.20";

// (earliest, latest) message timestamps of a Gemini conversation, or nothing.
using GeminiBounds =
    std::function<std::optional<std::pair<std::string, std::string>>(const std::string& conversation_id)>;

// `ccusage <slug> session --json --since <a> --until <b>`: the "sessions"
// array of what it prints (anything else gives an empty list), narrowed to
// every conversation active on a local day in [since, until) ("YYYY-MM-DD",
// until exclusive as the callers build it). The dates asked for are those of
// ccusage_query_dates; for the tools it picks by last activity the answer is
// narrowed by active_within. For slug "gemini" the activity window is filled
// in through `bounds`.
records::UsageEntries fetch_ccusage_sessions(const records::Settings& settings, platform::ChildRunner& runner,
                                    const std::string& slug, const std::string& since,
                                    const std::string& until, const GeminiBounds& bounds);

// The dates row of the slug's usage rules (usage_rules.h); the default for a slug without one.
ToolDates tool_dates(const std::string& slug);

// `aiusage parse --tool <slug> --no-progress`, then `aiusage export --format
// json`; the records of `slug` whose local date D has since <= D < until,
// grouped by "sessionId" in order of first appearance.
records::UsageEntries fetch_aiusage_sessions(const records::Settings& settings, platform::ChildRunner& runner,
                                    const std::string& slug, const std::string& since,
                                    const std::string& until);

// The one way callers reach a usage tool (see THE SEAM above).
class UsageFetcher {
 public:
  virtual ~UsageFetcher() = default;
  // Both throw EnrichmentRunError on a failed run.
  virtual records::UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                              const std::string& until) = 0;
  virtual records::UsageEntries fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                              const std::string& until) = 0;
};

// The real fetcher: runs the tools with `runner`, which must outlive it (the
// settings are copied). Without `bounds` it reads Gemini transcripts through the
// log readers (gemini_activity_bounds under settings.gemini_tmp_dir).
class UsageTools : public UsageFetcher {
 public:
  UsageTools(records::Settings settings, platform::ChildRunner& runner, GeminiBounds bounds = {});
  records::UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override;
  records::UsageEntries fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override;

 protected:
  const records::Settings& settings() const { return settings_; }
  platform::ChildRunner& runner() const { return runner_; }

 private:
  records::Settings settings_;
  platform::ChildRunner& runner_;
  GeminiBounds bounds_;
};

// A run ended by Quit (platform::cancel_child_runs). Not a failure of the
// tool: the row it was for is left as it was, "pending" for the next start.
class UsageRunCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exposed for tests: the steps of running a tool and of narrowing its answer.
namespace detail {

// Whether an npm package argument names one exact version ("tool@1.2.3", "@s/t@1.0.0-rc.1");
// a bare name, a range or a tag does not.
bool npx_package_is_pinned(const std::string& pkg);

// The package name of an npm package argument: "ccusage@20.0.20" -> "ccusage",
// "@scope/tool@1.0" -> "@scope/tool", "@scope/tool" -> "@scope/tool".
std::string npm_package_name(const std::string& pkg);

// Adds the execute bits (octal 111) to the file's mode; failures are ignored.
// No effect on Windows (is_windows).
void ensure_executable(const std::string& path, bool is_windows);

// The leading arguments that run the local copy of `pkg_name`, or nothing.
std::optional<std::vector<std::string>> bundled_tool_prefix(const records::Settings& settings,
                                                            const std::string& pkg_name);

// The leading arguments that run `pkg_name`'s script with the local Node.js,
// or nothing (no Node.js, package or script).
std::optional<std::vector<std::string>> node_tool_prefix(const records::Settings& settings, const std::string& pkg_name);

// Whether a run ended before the program itself ran: it could not be
// started, or the system's loader refused it (a missing library).
bool could_not_start(const platform::ChildResult& result);

// The full argument vector for a tool-level command line whose first element
// is the package (optionally "@version") and the rest the tool's own arguments.
std::vector<std::string> tool_argv(const records::Settings& settings, const std::vector<std::string>& args);

// Runs the tool; returns its standard output. Throws EnrichmentRunError with:
// the underlying error's text (start failure, time-out); the trimmed standard
// error or "<args[0]> exited <code>" (non-zero exit); "<args[0]> has no pinned
// version for npx" when the tool would be fetched by npx without an exact
// version (nothing is started then: code fetched at run time must be the
// release that was chosen, never whatever is newest); "<args[0]> has no
// time-out" for a time-out that is not a positive number (nothing started).
// `env` is set for the child on top of what it inherits.
// A run cancelled at Quit throws UsageRunCancelled.
std::string run_usage_tool(const records::Settings& settings, platform::ChildRunner& runner,
                           const std::vector<std::string>& args, double timeout_seconds,
                           const std::map<std::string, std::string>& env = {});

// As run_usage_tool, then parses all of standard output as one JSON value; output
// that is not JSON throws EnrichmentRunError("unparsable <args[0]> output").
util::Json run_usage_tool_json(const records::Settings& settings, platform::ChildRunner& runner,
                               const std::vector<std::string>& args, double timeout_seconds,
                               const std::map<std::string, std::string>& env = {});

// Copies of the entries with "firstActivity"/"lastActivity" set from the
// transcript where `bounds` knows the conversation; the others unchanged.
records::UsageEntries with_gemini_activity(const records::UsageEntries& entries, const GeminiBounds& bounds);

// The smallest (--since, --until) whose answer holds every conversation of
// `slug` active on a local day in [since, until). A tool that picks by last
// activity is asked up to `today` (a conversation of those days may have
// gone on since), a tool of UTC days one day more on each side.
std::pair<std::string, std::string> ccusage_query_dates(const std::string& slug, const std::string& since,
                                                         const std::string& until, const std::string& today);

// fetch_ccusage_sessions over the view given (none: the tool's own folders)
// instead of the slug's own view; the view goes as soon as the run ends.
records::UsageEntries fetch_ccusage_sessions_over(const records::Settings& settings, platform::ChildRunner& runner,
                                         const std::string& slug, const std::string& since,
                                         const std::string& until, const GeminiBounds& bounds,
                                         std::optional<ToolView> view);

// The entries of `slug` active on a local day in [since, until). The
// reported activity span decides when it lies wholly inside or outside the
// days; a span that straddles them is decided by the agent's own reading of
// the conversation's log (a record dated in the days), and by the span alone
// when the log gives no record. An entry without a readable span is kept (the
// tool chose it).
records::UsageEntries active_within(const records::Settings& settings, const std::string& slug, const records::UsageEntries& entries,
                            const std::string& since, const std::string& until);

}  // namespace detail

}  // namespace tavrolin::usage_tools
