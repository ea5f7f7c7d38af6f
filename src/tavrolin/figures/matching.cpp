/*
 * Picks the usage entry that belongs to a session and returns it normalized, with a status telling
 * how firm the match is. Entries of other projects and entries claimed elsewhere are dropped
 * first, then the caller's optional filter narrows the rest. The choice tries a resume id on the
 * command line, then overlap in time, then a lone entry without dates, and the first success ends
 * it. Candidates are pointers into the filtered list, which must not change once they are
 * collected.
 */
#include "tavrolin/figures/matching.h"

#include <algorithm>
#include <cmath>

#include "platform/local_time.h"
#include "tavrolin/figures/normalize.h"
#include "tavrolin/figures/surface.h"
#include "tavrolin/records/usage_entry.h"

namespace tavrolin::figures {

namespace {

// Comparing with fixed characters keeps the test independent of the locale and well defined for
// non-ASCII bytes, which can be negative as char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words are views into `s`, so its text must outlive them. Quotes get no special treatment: a
// quoted argument with a space becomes two words.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    // Trailing whitespace leaves j equal to i, which must not add an empty word.
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// True interval intersection with `grace_seconds` of slack on both sides.
bool span_overlaps(const ActivitySpan& span, util::Micros started, util::Micros ended,
                   double grace_seconds) {
  // The bounds are inclusive: with 60 seconds of grace, a session from 10:00 to 10:30 still
  // accepts an entry that ended at 09:59 or began at 10:31.
  const auto grace = static_cast<util::Micros>(std::llround(grace_seconds * 1e6));
  return span.first <= ended + grace && span.last >= started - grace;
}

}  // namespace

std::optional<util::Micros> parse_timestamp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return util::parse_iso(text);
}

std::optional<util::Micros> parse_timestamp_json(const Json& text) {
  // get_ref needs a value that holds a string, so null, numbers and objects have to end here.
  if (!text.is_string()) return std::nullopt;
  return parse_timestamp(std::string_view(text.get_ref<const std::string&>()));
}

std::optional<util::DayWindow> session_date_range(std::string_view started_at,
                                                  std::optional<std::string_view> ended_at) {
  auto start = parse_timestamp(started_at);
  if (!start) return std::nullopt;
  util::Micros end = *start;
  if (ended_at) {
    // An end that does not parse is treated like a missing one, leaving the start's day as the
    // last day.
    if (auto e = parse_timestamp(*ended_at)) end = *e;
  }
  // The added day makes the upper bound exclusive: a session from 3 May to 4 May gets the bounds 3
  // May and 5 May. Days are local, so the instants are converted before the day is added.
  return util::parse_day_window(platform::local_date(*start),
                                util::add_days(platform::local_date(end), 1).value_or(""));
}

std::optional<ActivitySpan> activity_span(const UsageEntry& entry) {
  auto last = entry.last_activity ? parse_timestamp(*entry.last_activity) : std::nullopt;
  if (!last) return std::nullopt;
  auto first = entry.first_activity ? parse_timestamp(*entry.first_activity) : std::nullopt;
  // Without a parsable first activity the span shrinks to a single instant, which
  // pick_by_containment scores as fully contained.
  return ActivitySpan{first.value_or(*last), *last};
}

namespace detail {

const UsageEntry* pick_by_containment(const std::vector<const UsageEntry*>& entries,
                                std::string_view started_at,
                                std::optional<std::string_view> ended_at,
                                double grace_seconds) {
  auto started = parse_timestamp(started_at);
  if (!started) return nullptr;
  // Without a usable end the session counts as the single instant of its start.
  util::Micros ended = *started;
  if (ended_at) {
    if (auto e = parse_timestamp(*ended_at)) ended = *e;
  }
  const UsageEntry* best = nullptr;
  double best_c = 0.0, best_neg_d = 0.0;
  for (const UsageEntry* entry : entries) {
    auto span = activity_span(*entry);
    // The grace decides who may compete but adds nothing to the score: an entry with a duration
    // that lies wholly in the slack scores 0 and wins only if nothing scores higher.
    if (!span || !span_overlaps(*span, *started, ended, grace_seconds)) continue;
    const double length = util::seconds_between(span->first, span->last);
    // For an entry in the slack the later start can fall after the earlier end; the floor turns
    // that negative difference into no overlap.
    const double overlap = std::max(
        0.0, util::seconds_between(std::max(span->first, *started), std::min(span->last, ended)));
    // The share is of the entry's length, not the session's: an entry from 10:00 to 11:00 and a
    // session from 10:30 to 12:00 give 30/60 = 0.5. A zero length takes 1.0 and avoids the
    // division.
    const double c = length <= 0 ? 1.0 : overlap / length;
    // Negated so that larger is better for both measures; an end 5 seconds away (-5) beats one 60
    // seconds away (-60).
    const double neg_d = -std::fabs(util::seconds_between(ended, span->last));
    if (!best || c > best_c || (c == best_c && neg_d > best_neg_d)) {
      best = entry;
      best_c = c;
      best_neg_d = neg_d;
    }
  }
  return best;
}

const UsageEntry* resumed_conversation(const std::optional<std::string>& command,
                                       const std::vector<const UsageEntry*>& candidates) {
  const auto& text = command;
  if (!text || text->find(RESUME_FLAG) == std::string::npos) return nullptr;
  const auto words = split_words(*text);
  std::string_view value;
  const std::string prefix = std::string(RESUME_FLAG) + "=";
  // Stops at the first non-empty value. A bare flag as the last word gives none, and "--resume="
  // leaves the value empty, so the search goes on.
  for (std::size_t i = 0; i < words.size() && value.empty(); ++i) {
    if (words[i].substr(0, prefix.size()) == prefix) {
      value = words[i].substr(prefix.size());
    } else if (words[i] == RESUME_FLAG && i + 1 < words.size()) {
      value = words[i + 1];
    }
  }
  if (value.empty() || value.front() == '<') return nullptr;
  for (const UsageEntry* c : candidates) {
    // The id must match exactly; with no match the caller falls back to overlap in time.
    if (c->id && *c->id == value) return c;
  }
  return nullptr;
}

// "/home/me/my_app" becomes "-home-me-my-app". Different folders can share a key, as "a/b" and
// "a_b" do, so equal keys do not prove equal paths.
std::string normalize_repo_path(std::string_view repo, bool windows) {
  std::string key(repo);
  for (char& c : key) {
    if (c == '/' || c == '_' || (windows && (c == '\\' || c == ':'))) c = '-';
  }
  return key;
}

}  // namespace detail

std::optional<std::pair<std::string, NormalizedUsage>> resolve_session_usage(const Settings& settings,
                                                                             const UsageEntries& entries,
                                                                             const SessionRow& session,
                                                                             const ResolveOptions& options) {
  // Project filter: a session in a real folder keeps only that folder's
  // entries and those that name no project.
  std::optional<std::string> repo_key;
  // An empty folder or "/" leaves the key unset, which turns the project filter off.
  if (const auto& repo = session.repo; repo && !repo->empty() && *repo != "/") {
    repo_key = detail::normalize_repo_path(*repo, settings.is_windows);
  }
  UsageEntries kept;
  for (const UsageEntry& entry : entries) {
    if (repo_key) {
      const auto& project = entry.project_path;
      // Both sides are normalized, so an entry may hold a real path or an already derived key:
      // normalizing a key again leaves it unchanged.
      if (project && !project->empty() &&
          detail::normalize_repo_path(*project, settings.is_windows) != *repo_key) {
        continue;
      }
    }
    // Claim filter: an entry another row of the tool holds is never offered.
    if (options.claimed && !options.claimed->empty()) {
      // An entry without an id cannot be looked up among the claimed ones and stays a candidate.
      if (entry.id && options.claimed->count(*entry.id)) continue;
    }
    kept.push_back(entry);
  }
  // Replaces the whole list, so it has to run before pointers into it are taken.
  if (options.prefer_fresh) kept = options.prefer_fresh(kept);

  std::vector<const UsageEntry*> candidates;
  candidates.reserve(kept.size());
  for (const UsageEntry& e : kept) candidates.push_back(&e);

  auto normalized = [&](const UsageEntry& entry) {
    return normalize_entry(settings, entry, options.slug, options.window, options.log_cache);
  };

  // An id named on the command line outranks any timing, so it is tried before overlap.
  if (const UsageEntry* hit = detail::resumed_conversation(session.command, candidates)) {
    return std::make_pair(std::string(STATUS_MATCHED), normalized(*hit));
  }
  const auto& started = session.started_at;
  const auto& ended = session.ended_at;
  if (started) {
    std::optional<std::string_view> ended_view;
    if (ended) ended_view = *ended;
    if (const UsageEntry* hit = detail::pick_by_containment(candidates, *started, ended_view,
                                              settings.enrichment_overlap_grace_seconds)) {
      return std::make_pair(std::string(STATUS_MATCHED), normalized(*hit));
    }
  }
  // A lone entry with dates is refused here, since it has already failed the overlap test or the
  // session has no usable start. Several undated entries offer nothing to choose by.
  if (candidates.size() == 1 && !activity_span(*candidates.front())) {
    return std::make_pair(std::string(STATUS_APPROXIMATE_DAILY), normalized(*candidates.front()));
  }
  return std::nullopt;
}

}  // namespace tavrolin::figures
