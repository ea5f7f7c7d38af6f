#include "app/wsl_settings.h"

#include "platform/wsl_distributions.h"
#include "tavrolin/records/wsl_homes.h"

namespace tavrolin::app {

Settings with_wsl_homes(Settings settings) {
  const std::vector<std::string> registered = platform::wsl_distributions();
  if (registered.empty()) return settings;  // no subsystem asked, nothing started
  // A stopped distribution is left alone: opening its share would start it.
  const auto running = running_registered(registered, platform::running_wsl_distributions(WSL_PROBE_SECONDS));
  if (running.empty()) return settings;
  return with_tool_folders(std::move(settings), wsl_tool_folders(running, file_system_probe(), WSL_PROBE_SECONDS));
}

}  // namespace tavrolin::app
