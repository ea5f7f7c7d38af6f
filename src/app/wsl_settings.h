// Windows: the log folders of the WSL distributions' homes, added to the
// settings at start (see tavrolin/records/wsl_homes.h).
#pragma once

#include "tavrolin/records/config.h"

namespace tavrolin::app {

// How long asking the subsystem which distributions run, and then looking
// into their homes, may take at most, each.
inline constexpr double WSL_PROBE_SECONDS = 3.0;

// The settings with the tool folders found in the homes of the running WSL
// distributions added to the log settings' lists, except to a setting whose
// variable is given (then that list is the whole). Unchanged outside Windows,
// without distributions, or when none runs or answers in time.
records::Settings with_wsl_homes(records::Settings settings);

}  // namespace tavrolin::app
