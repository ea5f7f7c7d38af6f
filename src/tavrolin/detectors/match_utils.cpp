/*
 * Decides whether a process is a session of one tool, using facts derived from its name and
 * arguments. A daemon token rejects it first, then the process name and the program argument are
 * compared, and only a JavaScript runtime has its other arguments searched. Normalizing applies to
 * the process's side alone, so the name lists passed in must already be bare.
 */
#include "tavrolin/detectors/match_utils.h"

#include <algorithm>

#include "tavrolin/util/strings.h"

namespace tavrolin::detectors {
namespace {

bool contains(std::span<const std::string_view> set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool is_daemon_token(std::string_view t) {
  for (auto d : _DAEMON_ARGV_TOKENS)
    if (t == d) return true;
  return false;
}

}  // namespace

std::string _norm_name(std::string_view name, bool is_windows) {
  // "Node.EXE" becomes "node" on Windows and "Node" elsewhere.
  if (name.size() >= 4 && util::iequals_ascii(name.substr(name.size() - 4), ".exe"))
    name.remove_suffix(4);
  return is_windows ? util::to_lower_ascii(name) : std::string(name);
}

std::string_view _basename(std::string_view path) {
  const auto pos = path.find_last_of("/\\");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

ProcessMatchFacts compute_match_facts(const ProcessInfo& proc, bool is_windows) {
  ProcessMatchFacts f;
  f.is_windows = is_windows;
  f.norm_name = _norm_name(proc.name, is_windows);
  f.is_js_runtime = contains(_JS_RUNTIME_NAMES, f.norm_name);
  if (!proc.cmdline.empty()) {
    f.norm_argv0 = _norm_name(_basename(proc.cmdline.front()), is_windows);
    f.has_daemon_token = std::any_of(proc.cmdline.begin(), proc.cmdline.end(), is_daemon_token);
  }
  return f;
}

bool matches_tool(const ProcessInfo& proc, std::span<const std::string_view> names,
                  std::span<const std::string_view> argv_markers, bool is_windows) {
  const ProcessMatchFacts& f = proc.match_facts(is_windows);
  // Must precede the name tests, since a server can run under the tool's own name.
  if (f.has_daemon_token) return false;
  if (contains(names, f.norm_name)) return true;
  if (proc.cmdline.empty()) return false;
  if (contains(names, f.norm_argv0)) return true;
  if (!f.is_js_runtime) return false;
  for (std::size_t i = 1; i < proc.cmdline.size(); ++i) {
    const std::string& tok = proc.cmdline[i];
    // Only tokens with a path separator count, so a plain word equal to the tool's name is no
    // match, while "/usr/bin/foo" is compared as "foo".
    if (tok.find_first_of("/\\") != std::string::npos && contains(names, _norm_name(_basename(tok), is_windows)))
      return true;
  }
  if (!argv_markers.empty()) {
    for (const std::string& tok : proc.cmdline)
      for (auto m : argv_markers)
        if (tok.find(m) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tavrolin::detectors
