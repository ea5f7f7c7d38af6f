// Entry point on Windows: a GUI-subsystem program, so no console ever opens.
#include <windows.h>
#include <objbase.h>

#include "agent_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // ShellExecuteW (Open Dashboard) may need COM on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  return tavrolin::app::agent_main();
}
