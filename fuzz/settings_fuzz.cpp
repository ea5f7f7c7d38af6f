// libFuzzer harness: any bytes as the agent's environment ("NAME=value"
// lines) through the settings grammar. A setting is read or refused with
// SettingsError; nothing else escapes. Aborts on a broken invariant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "tavrolin/records/config.h"

using namespace tavrolin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> env;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    const auto eq = line.find('=');
    if (eq != std::string_view::npos) env[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  records::SettingsContext ctx;
  ctx.env = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  ctx.home = "/home/fuzz";
  try {
    const records::Settings s = records::load_settings(ctx);
    if (s.dashboard_port < 0 || s.dashboard_port > 65535) std::abort();
    if (s.db_path.empty()) std::abort();
  } catch (const records::SettingsError&) {
  }
  return 0;
}
