// The agent's side of the plan limits, run once per summary refresh: today's
// figure left for the status-line bridge, the newest readings taken into the
// store, and the tray's lines and one-time notices made from them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavrolin/limits/limit_files.h"
#include "tavrolin/limits/limits_feed.h"
#include "tavrolin/limits/limits_view.h"
#include "tavrolin/records/config.h"

namespace tavrolin::limits {

struct TrayLimitsUpdate {
  std::vector<std::string> lines;
  std::vector<std::string> notices;
};

class TrayLimits {
 public:
  explicit TrayLimits(const records::Settings& settings);
  // `today`: the figures the tray shows now (nothing when unavailable).
  // Opens its own Store on the settings' database; throws StoreError when
  // that fails (after the figure was left). Thread-safe.
  TrayLimitsUpdate refresh(const std::optional<TodayFigure>& today, util::Micros now, const ToLocal& to_local);

 private:
  std::string db_path_;
  std::string data_dir_;
  std::mutex mutex_;
  LimitsFeed feed_;
  LimitNotices notices_;
  std::optional<TodayFigure> written_;  // the figure last left, not written again
};

}  // namespace tavrolin::limits
