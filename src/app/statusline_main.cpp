// tavrolin-statusline: Claude Code's status-line command. Claude Code runs it
// at every redraw with a JSON object on standard input; it prints one line
// (today's cost as the agent last computed it, the plan's 5-hour and weekly
// use with their resets, the session's cost) and always exits 0.
#include <string>

#include "platform/local_time.h"
#include "platform/standard_input.h"
#include "tavrolin/limits/statusline_bridge.h"
#include "tavrolin/records/config.h"
#include "tavrolin/util/guard.h"

int main() {
  using namespace tavrolin;
  util::make_allocation_failure_fatal();
  std::string line = "Tavrolin";
  try {
    platform::init_local_time();
    const util::Micros now = util::now_micros();
    const platform::StandardInput input = platform::read_standard_input(
        limits::STATUSLINE_INPUT_MAX_BYTES + 1, limits::STATUSLINE_INPUT_DEADLINE, limits::statusline_input_complete);
    std::optional<std::string> folder;
    try {
      folder = data_dir(load_settings(process_settings_context()));
    } catch (const std::exception&) {
      // A malformed setting: the line goes without the agent's figures.
    }
    line = limits::run_statusline(input.data, folder, now, platform::local_today(),
                                  [](std::int64_t s) { return platform::to_local(s); });
  } catch (const std::exception&) {
    // Standard input or the time zone could not be read: the plain line.
  }
  platform::write_standard_output(line + "\n");
  return 0;
}
