#!/usr/bin/env bash
# Runs the Windows build's tests through Wine. Call it under xvfb-run (the tray
# tests need a display). One wineserver stays up for the whole run, so that no
# test pays Wine's start-up. The prefix lives in the build tree, never in home.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${TAVROLIN_WIN_BUILD:-$root/build/windows}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# A run that was killed leaves its persistent server behind: the wait below
# would never end.
"$wineserver" -k >/dev/null 2>&1 || true
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1 &
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1 || true
ctest --test-dir "$build" --output-on-failure -j "${TAVROLIN_TEST_JOBS:-$(nproc)}" "$@"
