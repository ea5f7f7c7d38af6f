/*
 * Climbs from a process to its ancestors through the snapshot's ppid links and returns the first
 * label found. Each step may read the executable path on demand, so a walk that ends early also
 * saves reads.
 */
#include "tavrolin/detection/terminal.h"

#include <set>
#include <span>

#include "tavrolin/util/strings.h"

namespace tavrolin::detection {

namespace {

// The label for one process, or nothing.
std::optional<std::string> terminal_label_of(const ProcessInfo& proc, bool is_windows) {
  std::string text;
  // The argv[0] fallback may lack a folder: a bare "cmd.exe" contains no "\cmd.exe" and gets no
  // label.
  if (const auto& exe = proc.exe(); exe && !exe->empty())
    text = *exe;
  else if (!proc.cmdline().empty())
    text = proc.cmdline().front();
  if (text.empty()) return std::nullopt;
  if (is_windows) text = util::to_lower_ascii(text);
  const std::span<const AppMarker> markers =
      is_windows ? std::span<const AppMarker>(WIN_MARKERS) : std::span<const AppMarker>(MAC_MARKERS);
  for (const auto& m : markers)
    if (text.find(m.marker) != std::string::npos) return std::string(m.label);
  return std::nullopt;
}

}  // namespace

std::string detect_terminal(Pid pid, const Snapshot& snapshot, bool is_windows) {
  std::set<Pid> visited;
  auto it = snapshot.find(pid);
  for (int depth = 0; depth < MAX_WALK_DEPTH; ++depth) {
    if (it == snapshot.end()) break;
    const ProcessInfo& proc = it->second;
    // An unreadable parent is stored as 0, which ends the walk here. The visited set stops loops:
    // 40 -> 50 -> 40 ends at the second 40.
    if (proc.pid == 0 || proc.pid == 1 || !visited.insert(proc.pid).second) break;
    if (auto label = terminal_label_of(proc, is_windows)) return *label;
    it = snapshot.find(proc.ppid);
  }
  return std::string(UNKNOWN_TERMINAL);
}

bool is_desktop(std::optional<std::string_view> terminal) {
  if (!terminal) return false;
  for (auto l : DESKTOP_APP_LABELS)
    if (*terminal == l) return true;
  return false;
}

}  // namespace tavrolin::detection
