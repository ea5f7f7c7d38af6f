#include "agent_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/agent_parts.h"
#include "app/wsl_settings.h"
#include "platform/environment.h"
#include "platform/file_permissions.h"
#include "platform/local_time.h"
#include "platform/open_files_limit.h"
#include "tavrolin/records/config.h"
#include "tavrolin/records/store.h"
#include "app/supervisor.h"

namespace tavrolin::app {
namespace {

// Why the agent cannot keep its records in `db_path`, or nothing: the file
// must open as a database (a missing one is created) and take a write.
std::optional<std::string> database_problem(const std::string& db_path) {
  try {
    records::Store store(db_path);
    store.check_writable();
    return std::nullopt;
  } catch (const std::exception& e) {
    return "cannot use the database " + db_path + ": " + e.what();
  }
}

}  // namespace

int agent_main() {
  // Before any thread or file: what the agent writes is for its user alone.
  platform::restrict_new_files_to_owner();
  platform::init_local_time();
  // Before the engine's enumerator reads it: the kept /proc descriptors then
  // cover thousands of processes.
  platform::raise_open_files_limit();
  std::shared_ptr<const records::Settings> settings;
  try {
    // On Windows the tools' logs inside the running WSL distributions are read too.
    settings = std::make_shared<const records::Settings>(with_wsl_homes(records::load_settings(records::process_settings_context())));
  } catch (const records::SettingsError& e) {
    platform::show_startup_error(e.what());
    return 2;
  }

  // The lock file lives in the data folder, so it is readied first.
  try {
    prepare_data_dir(*settings);
  } catch (const std::exception&) {
    // The database check below names the file and the reason.
  }
  if (const auto problem = database_problem(settings->db_path)) {
    platform::show_startup_error(*problem);
    return 3;
  }
  auto* agent = new TavrolinTray(*settings, default_tray_parts(settings));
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
