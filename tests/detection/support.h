// Shared pieces of the detection tests: fake processes and a detector context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tavrolin/detection/detectors/base.h"
#include "tavrolin/detection/process_snapshot.h"
#include "tavrolin/records/config.h"

namespace tavrolin::test {

inline detection::ProcessInfo proc(detection::Pid pid, detection::Pid ppid, std::string name, std::vector<std::string> cmdline = {},
                        std::optional<std::string> exe = std::nullopt, double create_time = 0.0,
                        std::optional<std::string> cwd = std::nullopt) {
  return detection::ProcessInfo(pid, ppid, std::move(name), std::move(exe), std::move(cmdline), create_time, std::move(cwd));
}

inline detection::Snapshot snapshot_of(std::vector<detection::ProcessInfo> procs) {
  detection::Snapshot s;
  for (auto& p : procs) s.emplace(p.pid, std::move(p));
  return s;
}

// A context with no environment and an empty home unless given; own pid 1.
inline detection::detectors::DetectorContext fake_context(bool is_windows = false, std::string home = "",
                                               std::map<std::string, std::string> env = {},
                                               detection::Pid own_pid = 1) {
  detection::detectors::DetectorContext c;
  auto s = std::make_shared<records::Settings>();
  s->home = home;
  s->is_windows = is_windows;
  c.settings = s;
  c.env = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  c.is_windows = is_windows;
  c.own_pid = own_pid;
  return c;
}

}  // namespace tavrolin::test
