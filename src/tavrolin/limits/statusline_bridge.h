// One run of the status-line bridge once its input is read: it records the
// Claude Code reading for the agent when it changed (the bridge file in the
// data folder; the database is never opened) and returns the line to print.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tavrolin/limits/statusline.h"

namespace tavrolin::limits {

inline constexpr std::chrono::milliseconds STATUSLINE_INPUT_DEADLINE{300};

// Whether the input read so far is a whole JSON object (the writer may keep
// its end of the pipe open after writing it).
bool statusline_input_complete(std::string_view data);

// `data_folder`: the agent's data folder, nothing when the settings could not
// be read. The reading is recorded only where the folder exists (the agent
// makes it; the bridge does not). Never throws.
std::string run_statusline(std::string_view input, const std::optional<std::string>& data_folder,
                           util::Micros now, const std::string& today_date, const ToLocal& to_local);

}  // namespace tavrolin::limits
