// libFuzzer harness: any bytes as /proc/<pid>/stat, /proc/<pid>/cmdline and
// /proc/stat text, and as a Windows command line. Bounds hold; nothing
// crashes. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/process_parsing.h"

using namespace tavrolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto st = platform::parse_proc_stat(text)) platform::is_kernel_thread(*st);
  const auto args = platform::split_proc_cmdline(text, 64);
  if (args.size() > 64) std::abort();
  platform::parse_boot_time(text);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const auto split = platform::split_windows_command_line(wide, 64);
  if (split.size() > 64) std::abort();
  std::size_t chars = 0;
  for (const auto& a : split) chars += a.size();
  if (chars > wide.size()) std::abort();
  return 0;
}
