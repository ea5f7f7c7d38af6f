// The parts of running a child that are the same on every system: the
// result's texts and outcome once the child is gone, and the shared runner.
#include "platform/child_process.h"

#include <atomic>

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

// std::to_string gives six decimals, so 2.5 arrives as "2.500000" and leaves as "2.5".
std::string format_seconds(double s) {
  std::string t = std::to_string(s);
  while (!t.empty() && t.back() == '0') t.pop_back();
  // The point stops the zero trimming, so 30 goes from "30.000000" to "30." to "30" and keeps its
  // own zero.
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

// Atomic because the thread that quits need not be one that runs children. Nothing here sets it
// back to false.
std::atomic<bool> runs_cancelled{false};

std::string cancelled_text(const std::string& program) { return "'" + program + "' was stopped at quit"; }

class SystemChildRunner final : public ChildRunner {
 public:
  ChildResult run(const ChildRequest& request) override { return run_child(request); }
};

}  // namespace

void finish_child_result(ChildResult& result, const ChildRequest& request, const std::string& program,
                         bool timed_out, const CapturedOutput& out, const CapturedOutput& err,
                         bool cancelled) {
  // A child may print any bytes, and a capture cut short can end inside a character; the result's
  // texts must still be UTF-8.
  result.stdout_text = util::sanitize_utf8(out.data);
  result.stderr_text = util::sanitize_utf8(err.data);
  result.stdout_truncated = out.truncated;
  result.stderr_truncated = err.truncated;
  // Cancellation is tested before the timeout, so a run that met both is reported as Cancelled.
  if (cancelled) {
    result.outcome = ChildOutcome::Cancelled;
    result.error = cancelled_text(program);
  } else if (timed_out) {
    result.outcome = ChildOutcome::TimedOut;
    result.error = "'" + program + "' timed out after " + format_seconds(request.timeout_seconds) + " seconds";
  } else {
    result.outcome = ChildOutcome::Exited;
  }
}

ChildResult cancelled_child_result(const std::string& program) {
  ChildResult result;
  result.outcome = ChildOutcome::Cancelled;
  result.error = cancelled_text(program);
  return result;
}

void cancel_child_runs() { runs_cancelled.store(true); }
bool child_runs_cancelled() { return runs_cancelled.load(); }

// Built at the first call and shared from then on; it has no fields of its own, so callers share
// no state through it.
ChildRunner& system_child_runner() {
  static SystemChildRunner runner;
  return runner;
}

}  // namespace tavrolin::platform
