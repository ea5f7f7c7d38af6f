#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest, with its output going to a
# file that is printed when it ends. Wine starts its own services (rpcss,
# plugplay, explorer, ...) on demand from whichever program needs them first,
# and they inherit that program's Unix descriptors and outlive it; were those
# ctest's pipe, ctest would wait for them until the test's time-out.
set -u
out=$(mktemp "${TMPDIR:-/tmp}/tavrolin-wine-run.XXXXXX") || exit 1
trap 'rm -f "$out"' EXIT
/usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1
rc=$?
# Every program here prints before it can fail; one that failed without a
# byte of output never ran (seen once in hundreds of runs: a start of Wine's
# that ended in 20 ms), so it is started once more, and the first end is said.
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  echo "wine_run: exit code $rc with no output; started again"
  /usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1
  rc=$?
fi
cat "$out"
exit "$rc"
