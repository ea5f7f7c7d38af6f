// The matching rule most command-line tool detectors share.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tavrolin/detection/process_snapshot.h"

namespace tavrolin::detection::detectors {

// True when `proc` is an interactive session of the tool with process names
// `names` (bare, lower case) and argument markers `argv_markers` (substrings
// of one argument token of a JavaScript runtime process).
bool matches_tool(const ProcessInfo& proc, std::span<const std::string_view> names,
                  std::span<const std::string_view> argv_markers, bool is_windows);

}  // namespace tavrolin::detection::detectors
