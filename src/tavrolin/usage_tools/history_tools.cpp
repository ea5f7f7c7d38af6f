#include "tavrolin/usage_tools/history_tools.h"

#include <utility>

#include "platform/local_time.h"
#include "tavrolin/usage_tools/log_view.h"

namespace tavrolin::usage_tools {

HistoryTools::HistoryTools(Settings settings, platform::ChildRunner& runner, EnvLookup env,
                           std::uint64_t batch_bytes)
    : settings_(settings), runner_(runner), env_(std::move(env)), batch_bytes_(batch_bytes),
      whole_(std::move(settings), runner) {}

UsageEntries HistoryTools::fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                                  const std::string& until) {
  if (slug != "claude" || !claude_view_allowed(settings_, env_)) return whole_.fetch_ccusage_sessions(slug, since, until);
  const auto start = platform::local_day_start(since);
  auto batches = start ? claude_view_batches(settings_.claude_projects_dir, *start, batch_bytes_) : std::nullopt;
  if (!batches) return whole_.fetch_ccusage_sessions(slug, since, until);
  UsageEntries out;
  for (const auto& files : *batches) {
    auto view = claude_files_view(settings_, files);
    // A view that cannot be made: the whole tree once, in place of every batch.
    if (!view) return whole_.fetch_ccusage_sessions(slug, since, until);
    UsageEntries entries = detail::fetch_ccusage_sessions_over(settings_, runner_, slug, since, until, {},
                                                               std::move(view));
    for (auto& e : entries) out.push_back(std::move(e));
  }
  return out;
}

UsageEntries HistoryTools::fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                                  const std::string& until) {
  return whole_.fetch_aiusage_sessions(slug, since, until);
}

}  // namespace tavrolin::usage_tools
