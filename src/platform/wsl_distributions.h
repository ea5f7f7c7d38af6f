// The Linux distributions of the Windows Subsystem for Linux that the current
// user has, so that the tools' logs inside them can be read beside the
// Windows ones. Listing them touches no distribution: the names come from the
// user's registry, the running ones from the subsystem's own command, which
// starts none.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrolin::platform {

// The DistributionName of every subkey of the current user's
// Software\Microsoft\Windows\CurrentVersion\Lxss key, in key order; a subkey
// without a text name is left out. None outside Windows or without WSL.
std::vector<std::string> wsl_distributions();

// The distributions that are running now (`wsl.exe --list --running --quiet`,
// without a window, bounded by `timeout_seconds`); nothing when that cannot be
// told (no wsl.exe, a failed or late answer). None outside Windows.
std::optional<std::vector<std::string>> running_wsl_distributions(double timeout_seconds);

}  // namespace tavrolin::platform
