// Takes the newest official readings into the store: Codex's from its
// rollouts, Claude Code's from the status-line bridge's file. Run by the
// agent once per summary refresh; a reading already stored is not stored again.
#pragma once

#include <string>

#include "tavrolin/limits/codex_limits.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/store.h"

namespace tavrolin::limits {

class LimitsFeed {
 public:
  explicit LimitsFeed(const records::Settings& settings);
  // Number of readings stored. Throws StoreError when the database fails.
  int ingest(records::Store& store);

 private:
  std::string data_dir_;
  CodexLimitsReader codex_;
};

}  // namespace tavrolin::limits
