#!/usr/bin/env bash
# The reliability check before resolving: the whole suite under ASan+UBSan
# (asan preset), the threaded tests under TSan repeated, every fuzz target
# for a bounded time; then a summary. Exits non-zero when any part failed.
#   scripts/check.sh            (TSan repeats: TAVROLIN_TSAN_REPEAT, default 5;
#                                fuzz seconds per target: TAVROLIN_FUZZ_SECONDS, default 60)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TAVROLIN_TEST_JOBS:-$(nproc)}
repeat=${TAVROLIN_TSAN_REPEAT:-5}
fuzz_seconds=${TAVROLIN_FUZZ_SECONDS:-60}
# The tests that run several threads of the agent at once.
threaded='TwoAgents|TrayLogic|Engine|Pool|Scheduler|Server|Store|LogCache|AgentProcess|Live|Enrich|Child'
summary=()
status=0
# The code as it stands (every file but the notes). A file changed while a
# build runs can leave an object compiled from its old text that the build
# then takes as current (a test built against one layout of a type, the
# library against another): such a run checks no one code.
sources() {
  git ls-files -z -co --exclude-standard -- . ':(exclude)docs/**' ':(exclude)*.md' |
    xargs -0 sha256sum 2>/dev/null | sha256sum
}
sources_at_start=$(sources)
step() {
  local name=$1
  shift
  local start=$SECONDS
  printf '== %s (%s)\n' "$name" "$(date +%T)"
  if "$@"; then
    summary+=("$(printf '%-34s ok      %5ss' "$name" $((SECONDS - start)))")
  else
    status=1
    summary+=("$(printf '%-34s FAILED  %5ss' "$name" $((SECONDS - start)))")
  fi
}
build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs" >/dev/null; }

step "asan: build" build asan
step "asan: whole suite" ctest --test-dir build/asan --output-on-failure -j "$jobs"
step "tsan: build" build linux-tsan
step "tsan: threaded tests x$repeat" ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
  -R "$threaded" --repeat until-fail:"$repeat"
step "fuzz: ${fuzz_seconds}s per target" bash scripts/fuzz.sh "$fuzz_seconds"

if [ "$(sources)" != "$sources_at_start" ]; then
  status=1
  summary+=("sources changed during the run: build and run again on code that stays put")
fi

printf '\n== summary\n'
printf '%s\n' "${summary[@]}"
exit $status
