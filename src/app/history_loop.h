// The agent's history reader: the tools' whole history read into the
// conversation ledger once (again when the time zone changes), then every few
// minutes what changed, all at the lowest priority of the machine.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tavrolin/logs/log_cache.h"
#include "tavrolin/records/config.h"
#include "tavrolin/tray/stop_signal.h"
#include "tavrolin/usage_tools/usage_tools.h"

namespace tavrolin::app {

// Seconds between two looks at the logs for what changed (a walk of the
// tools' folders, no tool run).
inline constexpr double HISTORY_REFRESH_SECONDS = 60;
// A tool's read of what changed runs its usage tool at most this often while
// its logs grow, and once they have been quiet for HISTORY_QUIET_SECONDS.
inline constexpr double HISTORY_TOOL_RUN_SECONDS = 600;
inline constexpr double HISTORY_QUIET_SECONDS = 300;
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
// `claim_tool_run(slug, min_interval)` says whether a usage slug's tool has
// not run for `min_interval` seconds and, if so, sets its clock to now (the
// answer service's claim_run; none: no limit from it). `live`, when given, answers without a
// run (the last answer with the reader's figures at learned prices): between
// a tool's runs the records of conversations that moved are written from it,
// marked live, and the next run replaces them.
void run_history(const records::Settings& settings, usage_tools::UsageFetcher& changes, logs::LogCache& cache,
                 const tray::StopSignal& stop,
                 const std::function<bool(const std::string& slug, double min_interval)>& claim_tool_run = {},
                 usage_tools::UsageFetcher* live = nullptr);

}  // namespace tavrolin::app
