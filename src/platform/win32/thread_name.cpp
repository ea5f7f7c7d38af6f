// Thread names through SetThreadDescription, looked up at run time because
// Windows releases before 10 (1607) lack it.
#include "platform/thread_name.h"

#include <windows.h>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {

namespace {
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Every Win32 process has kernel32 loaded, so its handle is only looked up, with no reference
// taken and nothing to free.
FARPROC kernel_proc(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel ? GetProcAddress(kernel, name) : nullptr;
}
}  // namespace

// Does nothing where the system lacks the call, so callers need no version check of their own.
void set_current_thread_name(std::string_view name) {
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(kernel_proc("SetThreadDescription")));
  if (!set) return;
  std::u16string wide = util::utf8_to_utf16(name);
  set(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

// Gives an empty string when the call is absent or fails, the same as for a thread with no name.
std::string current_thread_name() {
  auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(kernel_proc("GetThreadDescription")));
  if (!get) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || !text) return {};
  std::u16string wide(reinterpret_cast<const char16_t*>(text));
  // The system allocated this text for the caller; it is freed only after the copy above.
  LocalFree(text);
  return util::utf16_to_utf8(wide);
}

}  // namespace tavrolin::platform
