// Text for a terminal: a report's whole output, and whether it may be coloured.
// Linux: standard output. Windows, where the agent has no console of its own:
// the redirected standard output when there is one, else the console of the
// program that started it, else a message box.
#pragma once

#include <string>

namespace tavrolin::platform {

// Writes `text` as it is (its line ends included).
void write_output(const std::string& text);

// Whether standard output is a terminal that shows ANSI colour (never a file
// or a pipe). Whether the user wants colour (NO_COLOR) is the caller's part.
bool output_takes_colour();

}  // namespace tavrolin::platform
