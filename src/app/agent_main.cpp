#include "agent_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/agent_parts.h"
#include "platform/environment.h"
#include "platform/file_permissions.h"
#include "platform/local_time.h"
#include "platform/open_files_limit.h"
#include "tavrolin/records/config.h"
#include "tavrolin/tray/tavrolin_tray.h"

namespace tavrolin::app {

int agent_main() {
  // Before any thread or file: what the agent writes is for its user alone.
  platform::restrict_new_files_to_owner();
  platform::init_local_time();
  // Before the engine's enumerator reads it: the kept /proc descriptors then
  // cover thousands of processes.
  platform::raise_open_files_limit();
  std::shared_ptr<const Settings> settings;
  try {
    settings = std::make_shared<const Settings>(load_settings(process_settings_context()));
  } catch (const SettingsError& e) {
    platform::show_startup_error(e.what());
    return 2;
  }

  // The lock file lives in the data folder, so it is readied first.
  tray::prepare_data_dir(*settings);
  auto* agent = new tray::TavrolinTray(*settings, tray::default_tray_parts(settings));
  agent->run();

  // Quit has stopped the engine (its enrichments have finished) and the loop.
  // The other threads end at their next look at the stop signal; a summary
  // still waiting on a usage tool may not, and then the process leaves
  // without destroying anything that a running thread still uses.
  if (agent->wind_down(3.0)) {
    delete agent;
    std::fflush(nullptr);
    return 0;
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tavrolin::app
