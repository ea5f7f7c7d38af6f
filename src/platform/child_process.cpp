// The parts of running a child that are the same on every system: the
// result's texts and outcome once the child is gone, and the shared runner.
#include "platform/child_process.h"

#include "tavrolin/util/utf8.h"

namespace tavrolin::platform {
namespace {

std::string format_seconds(double s) {
  std::string t = std::to_string(s);
  while (!t.empty() && t.back() == '0') t.pop_back();
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

class SystemChildRunner final : public ChildRunner {
 public:
  ChildResult run(const ChildRequest& request) override { return run_child(request); }
};

}  // namespace

void finish_child_result(ChildResult& result, const ChildRequest& request, const std::string& program,
                         bool timed_out, const CapturedOutput& out, const CapturedOutput& err) {
  result.stdout_text = util::sanitize_utf8(out.data);
  result.stderr_text = util::sanitize_utf8(err.data);
  result.stdout_truncated = out.truncated;
  result.stderr_truncated = err.truncated;
  if (timed_out) {
    result.outcome = ChildOutcome::TimedOut;
    result.error = "'" + program + "' timed out after " + format_seconds(request.timeout_seconds) + " seconds";
  } else {
    result.outcome = ChildOutcome::Exited;
  }
}

ChildRunner& system_child_runner() {
  static SystemChildRunner runner;
  return runner;
}

}  // namespace tavrolin::platform
