// What `tavrolin status` says beyond the pairing: whether an agent records on
// this data folder, where its dashboard answers, and today's total as the
// agent last showed it.
#pragma once

#include <string>
#include <vector>

#include "tavrolin/records/config.h"

namespace tavrolin::app {

// Three lines:
//   "agent: running on <data folder>" / "agent: not running on <data folder>"
//   "dashboard: http://127.0.0.1:8420" / "dashboard: not answering at http://127.0.0.1:8420"
//   "Today: 3 sessions - $1.25" (the tray's summary) / "Today: no figure yet (the agent has not shown one today)"
std::vector<std::string> agent_status_lines(const records::Settings& settings);

}  // namespace tavrolin::app
