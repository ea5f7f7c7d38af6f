// A stable identifier of this machine's installation, sent when pairing so
// that pairing again replaces this machine's device instead of adding one.
#pragma once

#include <optional>
#include <string>

namespace tavrolin::platform {

// Windows: HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid from the 64-bit
// registry view, white space trimmed. Elsewhere nothing. Nothing on any failure.
std::optional<std::string> machine_id();

}  // namespace tavrolin::platform
