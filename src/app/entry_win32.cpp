// Entry point on Windows: a GUI-subsystem program, so no console ever opens.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "account_commands.h"
#include "agent_main.h"
#include "tavrolin/util/utf8.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::vector<std::string> args;
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i < argc; ++i)
      args.push_back(tavrolin::util::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
    LocalFree(argv);
  }
  if (auto code = tavrolin::app::run_account_command(args)) return *code;
  // ShellExecuteW (Open Dashboard) may need COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return tavrolin::app::agent_main();
}
