// Start at Login: the per-user autostart entry. On Windows a value under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run; on Linux an
// XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop, whose Exec
// line holds the command (read back as it was written).
#pragma once

#include <optional>
#include <string>

namespace tavrolin::platform {

// HKEY_CURRENT_USER's per-user autostart key.
inline constexpr const char* LOGIN_RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Whether this system keeps autostart entries here at all.
bool login_items_supported();
// True when the value `name` exists under the Run key, whatever its type or
// data; false when the key or value is missing or on any other error.
bool login_item_exists(const std::string& name);
// The value's text when it exists and is a string (REG_SZ or REG_EXPAND_SZ).
std::optional<std::string> login_item_command(const std::string& name);
// Writes `name` = `command` (REG_SZ), replacing any existing value. False when
// the key could not be opened or written.
bool set_login_item(const std::string& name, const std::string& command);
// Deletes the value; a missing key or value and other errors are ignored.
void remove_login_item(const std::string& name);

}  // namespace tavrolin::platform
