// What one usage-tool run costs the agent beyond the tool itself: starting a
// child, and capturing (and UTF-8 checking) what it prints on both streams.
// The programs are the system's own (true, head), so nothing is built for it.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/child_process.h"

namespace {

using tavrolin::platform::ChildOutcome;
using tavrolin::platform::ChildRequest;
using tavrolin::platform::run_child;

void BM_StartAndReapChild(benchmark::State& state) {
  ChildRequest req;
  req.argv = {"true"};
  for (auto _ : state) {
    auto r = run_child(req);
    if (r.outcome != ChildOutcome::Exited) state.SkipWithError(r.error.c_str());
  }
}
BENCHMARK(BM_StartAndReapChild)->Unit(benchmark::kMillisecond);

// A tool printing N bytes to standard output and N to standard error.
void BM_CaptureBothStreams(benchmark::State& state) {
  const std::string n = std::to_string(state.range(0));
  ChildRequest req;
  req.argv = {"sh", "-c", "head -c " + n + " /dev/zero | tr '\\0' x; head -c " + n + " /dev/zero | tr '\\0' y >&2"};
  for (auto _ : state) {
    auto r = run_child(req);
    if (r.outcome != ChildOutcome::Exited || r.stdout_text.size() != static_cast<std::size_t>(state.range(0)))
      state.SkipWithError("short output");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_CaptureBothStreams)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
