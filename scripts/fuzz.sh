#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the fuzz preset) and fuzzes each for a
# bounded time, starting from its committed seed corpus. New inputs go to
# build/fuzz/corpus/<name>, crashes to build/fuzz/crashes/<name>; the seeds
# in fuzz/corpus are never changed.
#   scripts/fuzz.sh [seconds per target, default 60] [target...]
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
jobs=${TAVROLIN_TEST_JOBS:-$(nproc)}
cmake --preset fuzz >/dev/null || exit 2
cmake --build --preset fuzz -j "$jobs" >/dev/null || exit 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in build/fuzz/bin/*_fuzz; do targets+=("$(basename "$f" _fuzz)"); done
fi
failed=0
for t in "${targets[@]}"; do
  work="build/fuzz/corpus/$t" crashes="build/fuzz/crashes/$t"
  mkdir -p "$work" "$crashes"
  log="build/fuzz/$t.log"
  build/fuzz/bin/"${t}_fuzz" "$work" "fuzz/corpus/$t" -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $rc -eq 0 ]; then
    printf '%-14s ok      %10s runs in %ss\n' "$t" "${runs:-?}" "$seconds"
  else
    failed=1
    printf '%-14s FAILED  %10s runs (exit %d), see %s and %s\n' "$t" "${runs:-?}" "$rc" "$log" "$crashes"
  fi
done
exit $failed
