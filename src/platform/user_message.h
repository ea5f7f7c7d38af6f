// A short text for the person who started the program (its version, a usage
// line). Linux: standard output, or standard error for a refusal. Windows, where
// the agent has no console of its own: the redirected standard handle when there
// is one, else the console of the program that started it, else a message box.
#pragma once

#include <string>

namespace tavrolin::platform {

// `text` is one line without its line end.
void tell_user(const std::string& text, bool is_error);

// A line for whoever watches the program's standard error, where it has one
// (a terminal, a redirected file, the service log); never a window.
void tell_standard_error(const std::string& text);

}  // namespace tavrolin::platform
