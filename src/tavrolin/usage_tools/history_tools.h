// The usage tools for the first read of a whole history. One ccusage run over
// every Claude log at once holds them all in the tool's memory (hundreds of
// MB for a GB of logs); here the conversations are asked in batches of whole
// conversations closed under shared replies (claude_view_batches in
// log_view.h), each batch one run over a view of its files alone, so that a
// run holds at most about a batch's logs. Together the runs give the entries
// one run over the whole tree gives (each conversation in one batch, each
// reply credited as over the whole tree). Where no view can stand in for the
// tree, and for every other tool, one run as UsageTools makes it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/child_process.h"
#include "tavrolin/records/config.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::usage_tools {

// The logs a batch holds at most (a group of conversations that share
// replies and is larger goes alone).
inline constexpr std::uint64_t HISTORY_BATCH_BYTES = std::uint64_t{64} << 20;

class HistoryTools final : public UsageTools {
 public:
  // `runner` must outlive the fetcher.
  HistoryTools(records::Settings settings, platform::ChildRunner& runner, records::EnvLookup env,
               std::uint64_t batch_bytes = HISTORY_BATCH_BYTES);
  records::UsageEntries fetch_ccusage_sessions(const std::string& slug, const std::string& since,
                                      const std::string& until) override;

 private:
  records::EnvLookup env_;
  std::uint64_t batch_bytes_;
};

}  // namespace tavrolin::usage_tools
