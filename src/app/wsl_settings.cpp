#include "app/wsl_settings.h"

#include "platform/environment.h"
#include "platform/wsl_distributions.h"
#include "tavrolin/records/wsl_homes.h"

namespace tavrolin::app {

namespace {

bool given(const char* variable) { return platform::get_env(variable).has_value(); }

}  // namespace

records::Settings with_wsl_homes(records::Settings settings) {
  // A log setting given in the environment is the whole list of its folders
  // (what a user or a test names is what is read); the others grow.
  const bool claude = !given("TAVROLIN_CLAUDE_PROJECTS_DIR"), codex = !given("TAVROLIN_CODEX_SESSIONS_DIR"),
             gemini = !given("TAVROLIN_GEMINI_TMP_DIR"), copilot = !given("TAVROLIN_COPILOT_SESSION_DIR");
  if (!claude && !codex && !gemini && !copilot) return settings;
  const std::vector<std::string> registered = platform::wsl_distributions();
  if (registered.empty()) return settings;  // no subsystem asked, nothing started
  // A stopped distribution is left alone: opening its share would start it.
  const auto running = records::running_registered(registered, platform::running_wsl_distributions(WSL_PROBE_SECONDS));
  if (running.empty()) return settings;
  std::vector<records::HomeToolFolders> found = records::wsl_tool_folders(running, records::file_system_probe(), WSL_PROBE_SECONDS);
  for (records::HomeToolFolders& f : found) {
    if (!claude) f.claude_projects.clear();
    if (!codex) f.codex_sessions.clear();
    if (!gemini) f.gemini_tmp.clear();
    if (!copilot) f.copilot_session_state.clear();
  }
  return records::with_tool_folders(std::move(settings), found);
}

}  // namespace tavrolin::app
