// A usage fetcher for one report run: the first answer to each query is kept
// for the rest of the run, so that the live overlay and the day's
// conversations, which often ask the same (slug, since, until), start the
// usage tool once. Failures are not kept. One thread, one run.
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::reporting {

class RunFetcher final : public usage_tools::UsageFetcher {
 public:
  explicit RunFetcher(usage_tools::UsageFetcher& inner) : inner_(inner) {}

  UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                             const std::string& until) override;
  UsageEntries fetch_aiusage_sessions(const std::string& slug, const std::string& since,
                                             const std::string& until) override;

 private:
  using Key = std::tuple<bool, std::string, std::string, std::string>;
  usage_tools::UsageFetcher& inner_;
  std::map<Key, UsageEntries> answers_;
};

}  // namespace tavrolin::reporting
