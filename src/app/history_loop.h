// The agent's history reader: the tools' whole history read into the
// conversation ledger once (again when the time zone changes), then every few
// minutes what changed, all at the lowest priority of the machine.
#pragma once

#include <cstddef>
#include <memory>

#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/config.h"
#include "tavrolin/tray/stop_signal.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::app {

// Seconds between the reads of what changed.
inline constexpr double HISTORY_REFRESH_SECONDS = 300;
// The time-out of one usage-tool run of the whole read: a long history takes
// far longer than one day's query.
inline constexpr double HISTORY_RUN_TIMEOUT_SECONDS = 1800;
// The first day a whole read asks for.
inline constexpr const char* HISTORY_FIRST_DAY = "2000-01-01";
// What the whole read keeps of the logs it cuts into days (its own cache).
inline constexpr std::size_t HISTORY_CACHE_BYTES = std::size_t{16} << 20;

// Runs until `stop` is set. `changes` answers the reads of what changed (the
// shared answer service, which runs a tool only when its files moved);
// `cache` is the shared log cache. Both must outlive the call. Database
// failures reach the caller.
void run_history(const Settings& settings, usage_tools::UsageFetcher& changes, logs::LogCache& cache,
                 const tray::StopSignal& stop);

}  // namespace tavrolin::app
