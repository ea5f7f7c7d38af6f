#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the Linux suite and the Linux
# packages, then the Windows build's suite under Wine and the Windows installer.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TAVROLIN_TEST_JOBS:-$(nproc)}
export TAVROLIN_PACKAGE_JOBS=$jobs
stage() { printf '== %s (%s)\n' "$1" "$(date +%T)"; }

stage "setup"
bash scripts/setup.sh

stage "linux: build"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug -j "$jobs"
stage "linux: tests"
ctest --test-dir build/debug --output-on-failure -j "$jobs"

stage "linux: packages"
bash scripts/package.sh linux
bash tests/packaging/linux_package.sh

stage "windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
stage "windows: tests under Wine"
xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/wine_ctest.sh
stage "windows: installer"
# The installer is made from the build the Wine tests ran on (optimised, stripped when staged).
export TAVROLIN_WINDOWS_BUILD="$root/build/windows"
bash scripts/package.sh windows
stage "windows: installer under Wine"
xvfb-run -a -s "-screen 0 1024x768x24" bash tests/packaging/windows_installer.sh
stage "done"
