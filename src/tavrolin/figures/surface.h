// Telling the surfaces of one tool apart: Codex runs as a command-line tool
// and as a desktop app (two detectors sharing the slug "codex"), and Claude
// Code runs in a terminal or inside the Claude desktop app, while the usage
// tool reports all of a tool's conversations together. Each conversation's
// own log says which surface produced it; the filters keep only the entries
// of one session's surface. Also reads from a Codex rollout what the usage
// tool does not report: the project folder, the start and the first activity
// on a day.
//
// Whenever a conversation's surface cannot be read it stays eligible: for the
// command-line side (Codex) or for both sides (Claude). Nothing here throws;
// files are only read, and every cache belongs to one filter call, so the
// functions run on several threads at once without locks.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavrolin/records/config.h"
#include "tavrolin/records/session_row.h"
#include "tavrolin/records/usage_entry.h"
#include "tavrolin/util/json.h"

namespace tavrolin::detectors {
class BaseDetector;
}

namespace tavrolin::figures {

// Originators of a surface other than the command line.
inline const std::set<std::string, std::less<>>& codex_non_cli_originators() {
  static const std::set<std::string, std::less<>> set = {"Codex Desktop"};
  return set;
}

// Conversation id to originator (or nothing) / Claude surface (or nothing).
using OriginatorCache = std::map<std::string, std::optional<std::string>, std::less<>>;
using SurfaceCache = std::map<std::string, std::optional<std::string>, std::less<>>;

// The first line's "timestamp" text of the first candidate that has one.
std::optional<std::string> codex_rollout_started(const Settings& settings, std::string_view id);

// The first "timestamp" text written on a local date inside [since, until),
// searching the live rollout then the archived one; nothing when none is.
std::optional<std::string> codex_first_activity_in(const Settings& settings, std::string_view id,
                                                   std::string_view since, std::string_view until);

// The first line's "payload" object of the first candidate that has one, or
// an empty object.
util::Json read_codex_rollout_meta(const Settings& settings, std::string_view id);

// The rollout's "cwd" when it is non-empty text; nothing for empty ids and for
// ids that are not Codex rollouts.
std::optional<std::string> codex_repo(const Settings& settings, std::string_view id);

// The entries of `detector`'s Codex surface: the desktop detector keeps only
// its own originator; the command-line detector (or none) drops only the
// originators of other surfaces.
UsageEntries filter_codex_by_surface(const Settings& settings, const UsageEntries& entries,
                                     const detectors::BaseDetector* detector);

// The entries of the session's Claude surface (desktop when the row's source
// is "desktop" or its terminal is a desktop-app label, else the command
// line), keeping entries whose surface is unknown.
UsageEntries filter_claude_by_surface(const Settings& settings, const UsageEntries& entries,
                                      const SessionRow& session);

// The entries of the session's surface by the surface rule of `slug`'s usage
// rules (usage_rules.h); all of them for a slug without one.
UsageEntries filter_by_surface(const Settings& settings, const UsageEntries& entries, std::string_view slug,
                               const detectors::BaseDetector* detector, const SessionRow& session);

// Exposed for tests.
namespace detail {

// The rollout's "originator" text (cached per id), or nothing: the
// command-line surface.
std::optional<std::string> read_codex_originator(const Settings& settings, std::string_view id,
                                                 OriginatorCache& cache);

// "desktop" or "cli" from the first non-empty "entrypoint" in the
// conversation's logs (main logs, then subagent logs); nothing when none.
std::optional<std::string> claude_surface(const Settings& settings, std::string_view id,
                                          SurfaceCache& cache);

}  // namespace detail

}  // namespace tavrolin::figures
