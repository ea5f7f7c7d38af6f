// When the history's read of what changed may ask a usage tool: at most once
// per tool in `min_interval` seconds while its logs keep growing, and as soon
// as they have been quiet for `quiet_after` seconds (the user stopped), so
// that the ledger gets the tool's own figures of a finished stretch of work
// without a run for every few replies. The logs' state is what the agent
// sees of them (a digest of their sizes and modification times): no new
// bytes in that time is the sign of the user being idle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tavrolin::app {

class LedgerCadence {
 public:
  LedgerCadence(double min_interval, double quiet_after) : min_interval_(min_interval), quiet_after_(quiet_after) {}

  // Whether `tool`, whose logs read `digest` at `now` (seconds, monotonic),
  // is due for a read: never when nothing changed since its last read; the
  // first time always. While the logs grow, a read waits for the interval
  // since its last read and for the usage tool's own clock, which the live
  // figures' checks share: `claim_run(min_interval)` is asked only when the
  // read would go, and says whether the tool has not run for that long (and,
  // if so, sets its clock, so that the check waits in turn). The first read
  // and the read once the logs went quiet claim with no interval.
  bool due(const std::string& tool, std::uint64_t digest, double now,
           const std::function<bool(double min_interval)>& claim_run) {
    Tool& t = tools_[tool];
    if (t.read_digest && *t.read_digest == digest) return false;
    if (!t.seen_digest || *t.seen_digest != digest) {
      t.seen_digest = digest;
      t.changed_at = now;
    }
    if (!t.read_at || now - t.changed_at >= quiet_after_) return claim_run(0);
    return now - *t.read_at >= min_interval_ && claim_run(min_interval_);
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
