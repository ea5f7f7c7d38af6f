// A usage fetcher that never starts a usage tool: every question fails as a
// failed run would. Reporting then shows what the database holds (the
// figures enrichment stored on the session rows), which is what a reader
// that must not start programs beside the agent can show.
#pragma once

#include <string>

#include "tavrolin/records/usage_entry.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::reporting {

class NoToolFetcher final : public usage_tools::UsageFetcher {
 public:
  UsageEntries fetch_ccusage_sessions(const std::string&, const std::string&, const std::string&) override {
    throw EnrichmentRunError("no usage tool is run for this report");
  }
  UsageEntries fetch_aiusage_sessions(const std::string&, const std::string&, const std::string&) override {
    throw EnrichmentRunError("no usage tool is run for this report");
  }
};

}  // namespace tavrolin::reporting
