// Text for the person who ran a command of the program (`tavrolin status`).
#pragma once

#include <string>

namespace tavrolin::platform {

// Writes `text` and a line end to standard output. Windows (a GUI-subsystem
// program has no console of its own): the inherited standard output when
// there is one, else the console of the parent process, else a message box.
void tell_user(const std::string& text);

}  // namespace tavrolin::platform
