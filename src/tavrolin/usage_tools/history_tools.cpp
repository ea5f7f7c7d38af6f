/*
 * Fetches Claude sessions as a series of smaller runs and joins their entries into one list. Each
 * batch of files gets its own view, and the run for that batch reads the view in place of the
 * whole tree. Whatever rules out batches sends the request to the base class, which makes one
 * ordinary run.
 */
#include "tavrolin/usage_tools/history_tools.h"

#include <utility>

#include "platform/local_time.h"
#include "tavrolin/usage_tools/log_view.h"

namespace tavrolin::usage_tools {

using records::UsageEntries;

HistoryTools::HistoryTools(records::Settings settings, platform::ChildRunner& runner, records::EnvLookup env,
                           std::uint64_t batch_bytes)
    : UsageTools(std::move(settings), runner), env_(std::move(env)), batch_bytes_(batch_bytes) {}

UsageEntries HistoryTools::fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                                  const std::string& until) {
  if (slug != "claude" || !claude_view_allowed(settings(), env_))
    return UsageTools::fetch_ccusage_sessions(slug, since, until);
  // `since` must give a local day start, as the batches are chosen from that moment; without one
  // there are no batches.
  const auto start = platform::local_day_start(since);
  auto batches = start ? claude_view_batches(settings().claude_projects_dir, *start, batch_bytes_) : std::nullopt;
  if (!batches) return UsageTools::fetch_ccusage_sessions(slug, since, until);
  UsageEntries out;
  for (const auto& files : *batches) {
    // Entries already gathered in `out` are dropped on this path; joining them to the whole tree's
    // answer would count their conversations twice.
    auto view = claude_files_view(settings(), files);
    // A view that cannot be made: the whole tree once, in place of every batch.
    if (!view) return UsageTools::fetch_ccusage_sessions(slug, since, until);
    // Every batch is asked with the same `since` and `until`, so the date limits hold across the
    // joined list.
    UsageEntries entries = detail::fetch_ccusage_sessions_over(settings(), runner(), slug, since, until, {},
                                                               std::move(view));
    for (auto& e : entries) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace tavrolin::usage_tools
