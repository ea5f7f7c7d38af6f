/*
 * Answers both usage queries from a map first and asks the wrapped fetcher on a miss. The bool
 * that opens the key keeps the two tools' answers apart when slug and dates are equal.
 */
#include "tavrolin/reporting/run_fetcher.h"

namespace tavrolin::reporting {

UsageEntries RunFetcher::fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                                       const std::string& until) {
  Key key{false, slug, since, until};
  if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  // The inner call runs before emplace, so an exception leaves the map as it was and the next call
  // asks again.
  return answers_.emplace(key, inner_.fetch_ccusage_sessions(slug, since, until)).first->second;
}

UsageEntries RunFetcher::fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                                       const std::string& until) {
  Key key{true, slug, since, until};
  if (auto it = answers_.find(key); it != answers_.end()) return it->second;
  return answers_.emplace(key, inner_.fetch_aiusage_sessions(slug, since, until)).first->second;
}

}  // namespace tavrolin::reporting
