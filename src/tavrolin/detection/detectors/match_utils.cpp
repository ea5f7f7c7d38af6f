#include "tavrolin/detection/detectors/match_utils.h"

#include <algorithm>

#include "tavrolin/util/strings.h"

namespace tavrolin::detection::detectors {
namespace {

using util::path_basename;
using util::normalize_name;

bool contains(std::span<const std::string_view> set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

bool matches_tool(const ProcessInfo& proc, std::span<const std::string_view> names,
                  std::span<const std::string_view> argv_markers, bool is_windows) {
  // The walk left this command line unread: its name can match no rule
  // (command_line_needed), so no read is spent on it here either.
  if (proc.cmdline_deferred()) return false;
  const ProcessMatchFacts& f = proc.match_facts(is_windows);
  // Stands before the name tests, so a daemon is refused even when its name matches.
  if (f.has_daemon_token) return false;
  if (contains(names, f.norm_name)) return true;
  const auto& argv = proc.cmdline();
  if (argv.empty()) return false;
  if (contains(names, f.norm_argv0)) return true;
  if (!f.is_js_runtime) return false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& tok = argv[i];
    // Only path-like arguments count: "/usr/bin/codex" can match "codex", the plain word "codex"
    // passed to a script cannot.
    if (tok.find_first_of("/\\") != std::string::npos && contains(names, normalize_name(path_basename(tok), is_windows)))
      return true;
  }
  if (!argv_markers.empty()) {
    for (const std::string& tok : argv)
      for (auto m : argv_markers)
        if (tok.find(m) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavrolin::detection::detectors
