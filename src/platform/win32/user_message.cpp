#include "platform/user_message.h"

#include <windows.h>

#include "platform/win32/console_text.h"

namespace tavrolin::platform {

void tell_user(const std::string& text, bool is_error) {
  detail::show_text(is_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, text + "\r\n", text,
                    is_error ? MB_ICONERROR : MB_ICONINFORMATION);
}

void tell_standard_error(const std::string& text) { detail::write_text(GetStdHandle(STD_ERROR_HANDLE), text + "\r\n"); }

}  // namespace tavrolin::platform
