/*
 * Decides when the piped input is whole and turns it into the printed line, merging in what the
 * data folder holds on the way.
 */
#include "tavrolin/limits/statusline_bridge.h"

#include "tavrolin/limits/limit_files.h"
#include "tavrolin/util/fs.h"
#include "tavrolin/util/json.h"

namespace tavrolin::limits {

// The test for a closing brace spares most half-read buffers a parse. It is not enough alone:
// {"a":{} ends in a brace but does not parse, so more input is awaited.
bool statusline_input_complete(std::string_view data) {
  std::size_t end = data.size();
  while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r' || data[end - 1] == ' ' || data[end - 1] == '\t'))
    --end;
  if (end == 0 || data[end - 1] != '}') return false;
  const auto doc = util::parse_json(data.substr(0, end), STATUSLINE_MAX_DEPTH);
  return doc && doc->is_object();
}

std::string run_statusline(std::string_view input, const std::optional<std::string>& data_folder,
                           util::Micros now, const std::string& today_date, const ToLocal& to_local) {
  try {
    StatuslineInput in = parse_statusline_input(input, now);
    std::optional<TodayFigure> today;
    if (data_folder) {
      today = read_today_figure(*data_folder);
      const std::vector<LimitReading> stored = read_claude_limits(*data_folder);
      // Has to run before the tests below, so that a refused window's stored reading is written
      // back with the new ones instead of vanishing from the file.
      keep_last_good(in, stored);
      if (!in.readings.empty() && util::is_directory(util::path_from_utf8(*data_folder)) &&
          readings_changed(in.readings, stored)) {
        write_file_atomically(shared_file_path(*data_folder, CLAUDE_LIMITS_FILE), claude_limits_json(in.readings));
      }
    }
    return statusline_text(in, today, today_date, now, to_local);
  } catch (const std::exception&) {
    // The data folder's files could not be read or written: the plain line.
    return "Tavrolin";
  }
}

}  // namespace tavrolin::limits
