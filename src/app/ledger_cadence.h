// When the history's read of what changed may ask a usage tool: at most once
// per tool in `min_interval` seconds while its logs keep growing, and as soon
// as they have been quiet for `quiet_after` seconds (the user stopped), so
// that the ledger gets the tool's own figures of a finished stretch of work
// without a run for every few replies. The logs' state is what the agent
// sees of them (a digest of their sizes and modification times): no new
// bytes in that time is the sign of the user being idle.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tavrolin::app {

class LedgerCadence {
 public:
  LedgerCadence(double min_interval, double quiet_after) : min_interval_(min_interval), quiet_after_(quiet_after) {}

  // Whether `tool`, whose logs read `digest` at `now` (seconds, monotonic),
  // is due for a read: never when nothing changed since its last read; the
  // first time always. `since_tool_run` is the time since the usage tool last
  // ran for anyone (the live figures' checks count): while the logs grow, a
  // read waits for both intervals.
  bool due(const std::string& tool, std::uint64_t digest, double now, double since_tool_run) {
    Tool& t = tools_[tool];
    if (t.read_digest && *t.read_digest == digest) return false;
    if (!t.seen_digest || *t.seen_digest != digest) {
      t.seen_digest = digest;
      t.changed_at = now;
    }
    if (!t.read_at) return true;
    return (now - *t.read_at >= min_interval_ && since_tool_run >= min_interval_) ||
           now - t.changed_at >= quiet_after_;
  }

  // `tool` was read with its logs at `digest`.
  void read(const std::string& tool, std::uint64_t digest, double now) {
    Tool& t = tools_[tool];
    t.read_digest = digest;
    t.read_at = now;
  }

 private:
  struct Tool {
    std::optional<std::uint64_t> read_digest, seen_digest;
    std::optional<double> read_at;
    double changed_at = 0;
  };
  double min_interval_, quiet_after_;
  std::map<std::string, Tool> tools_;
};

}  // namespace tavrolin::app
