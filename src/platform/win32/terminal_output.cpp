#include "platform/terminal_output.h"

#include <windows.h>

#include "platform/win32/console_text.h"

namespace tavrolin::platform {

void write_output(const std::string& text) { detail::show_text(STD_OUTPUT_HANDLE, text, text, MB_ICONINFORMATION); }

bool output_takes_colour() {
  // Only a console of the program's own that takes escape sequences; the
  // console of a starting program is borrowed for the write alone.
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return false;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace tavrolin::platform
