// The process's environment and where the program is installed.
#pragma once

#include <optional>
#include <string>

namespace tavrolin::platform {

// One environment variable as UTF-8; nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);
// The user's home (profile) folder: HOME, or USERPROFILE on Windows; empty when unknown.
std::string home_dir();
// Full path of the running executable (UTF-8); empty when unknown.
std::string executable_path();
// The nearest ancestor of the executable's folder (the folder itself
// included) that holds a "packaging" folder; empty when there is none.
std::string find_install_root(const std::string& exe_path);
// Shows a start-up failure to the user: standard error on Linux, a message
// box on Windows (the agent has no console there).
void show_startup_error(const std::string& message);
// True on Windows builds.
bool is_windows();

}  // namespace tavrolin::platform
