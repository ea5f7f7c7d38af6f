// Text for the person who started the program, where the agent has no
// console of its own: the given standard handle when it leads somewhere (a
// console, a pipe, a file), else the console of the program that started it,
// else a message box.
#pragma once

#include <windows.h>

#include <string>

namespace tavrolin::platform::detail {

// Writes `text` (its line ends included) to `h`: UTF-16 to a console, UTF-8
// to a pipe or file. False when `h` leads nowhere or the write failed.
bool write_text(HANDLE h, const std::string& text);

// Writes `text` to the standard handle `which` (STD_OUTPUT_HANDLE,
// STD_ERROR_HANDLE), else to the console of the program that started this
// one, else shows `box_text` in a message box with the icon `icon`.
void show_text(DWORD which, const std::string& text, const std::string& box_text, UINT icon);

}  // namespace tavrolin::platform::detail
