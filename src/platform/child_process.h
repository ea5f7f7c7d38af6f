// Running a short-lived child program and capturing what it prints.
//
// The program is started from an argument vector, never through a command
// shell, so no argument can change what is run. Standard input is empty (the
// null device); standard output and standard error are read at the same time,
// so a child that fills both pipes cannot deadlock against us. The child sees
// the parent's environment (plus any overrides) and no other descriptor or
// handle of the parent.
//
// The run ends when the child has exited and both pipes are drained, or at
// the time-out. Either way, whatever is left of the child's process tree is
// killed before run() returns (a process group on POSIX, a job object that
// kills on close on Windows), and the child is reaped: no zombie, no orphan.
// On Windows the child is created without a console window.
//
// Output is decoded as UTF-8 whatever the platform's code page; invalid
// sequences become U+FFFD, so the text is always valid UTF-8.
//
// Thread safety: run() may be called from several threads at once; every call
// owns its child. It never throws (std::bad_alloc aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrolin::platform {

struct ChildRequest {
  // argv[0] is the program: a path, or a bare name looked up on PATH. UTF-8.
  std::vector<std::string> argv;
  // Seconds until the child tree is killed; <= 0 means no time-out.
  double timeout_seconds = 30;
  // At most this many bytes of each stream are kept; the rest is read and
  // dropped so the child never blocks on a full pipe.
  std::size_t max_output_bytes = std::size_t{32} << 20;
  // Variables set for the child on top of the inherited environment (tests
  // point HOME / USERPROFILE at a temporary folder this way).
  std::map<std::string, std::string> env_overrides;
  // Working folder of the child; the parent's when absent.
  std::optional<std::string> working_dir;
  // Extra Windows process-creation flags (CREATE_NO_WINDOW is always added
  // there); ignored elsewhere.
  std::uint32_t creation_flags = 0;
};

enum class ChildOutcome {
  Exited,       // the child ran and exited; exit_code holds its status
  StartFailed,  // the program could not be started; error says why
  TimedOut,     // the time-out was reached and the tree killed; error says so
  Cancelled,    // cancel_child_runs() ended it (or it was never started); error says so
};

struct ChildResult {
  ChildOutcome outcome = ChildOutcome::StartFailed;
  // The exit status; on POSIX a child killed by signal N reports 128 + N.
  int exit_code = -1;
  std::string stdout_text;  // valid UTF-8
  std::string stderr_text;  // valid UTF-8
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // For StartFailed and TimedOut: the text of the underlying error.
  std::string error;
};

// The seam through which the program starts children: tests replace it with a
// fake that records the argument vectors or answers without a process.
class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  virtual ChildResult run(const ChildRequest& request) = 0;
};

// Runs one child with the real operating system.
ChildResult run_child(const ChildRequest& request);

// For Quit, which never waits on a child: every run_child in progress ends
// within a fraction of a second as at a time-out (its tree killed, the child
// reaped) and every later one returns without starting, both Cancelled.
// Holds for the rest of the process. Returns at once; any thread.
void cancel_child_runs();
bool child_runs_cancelled();

// A ChildRunner over run_child(); stateless, shared by every thread.
ChildRunner& system_child_runner();

// For the implementations of run_child: what was kept of one output stream,
// and the common last step that fills the result from both streams.
struct CapturedOutput {
  std::string data;
  bool truncated = false;
};
void finish_child_result(ChildResult& result, const ChildRequest& request, const std::string& program,
                         bool timed_out, const CapturedOutput& out, const CapturedOutput& err,
                         bool cancelled = false);
// The result of a run cancelled before its child was started.
ChildResult cancelled_child_result(const std::string& program);
// How long a run's wait lasts at most before it looks at the cancellation again.
inline constexpr int CANCEL_CHECK_MS = 100;

}  // namespace tavrolin::platform
