// tavrolin-statusline: Claude Code's status-line command. Claude Code runs it
// at every redraw with a JSON object on standard input; it prints one line
// (today's cost as the agent last computed it, the plan's 5-hour and weekly
// use with their resets, the session's cost) and always exits 0. Asked
// --help or --version, it says what it is instead, as the agent does.
#include <string>
#include <string_view>

#include "platform/local_time.h"
#include "platform/standard_input.h"
#include "tavrolin/limits/statusline_bridge.h"
#include "tavrolin/records/build_config.h"
#include "tavrolin/records/config.h"
#include "tavrolin/util/guard.h"

namespace {

constexpr std::string_view kHelp =
    "usage: tavrolin-statusline [--help | --version]\n"
    "\n"
    "Claude Code's status-line command. Claude Code runs it at every redraw with\n"
    "the session's JSON on standard input; it prints one line (the model, today's\n"
    "figure as the Tavrolin agent last computed it, the plan's 5-hour and weekly\n"
    "use with their resets, the session's cost) and records the plan reading for\n"
    "the agent in its data folder. It never opens the database and always exits 0.\n"
    "\n"
    "  --help      print this text\n"
    "  --version   print the version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrolin;
  util::make_allocation_failure_fatal();
  // Only the first argument is looked at; Claude Code passes none.
  const std::string_view first = argc > 1 && argv[1] ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    platform::write_standard_output(kHelp);
    return 0;
  }
  if (first == "--version") {
    platform::write_standard_output(std::string("tavrolin-statusline ") + build_config::VERSION + "\n");
    return 0;
  }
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
