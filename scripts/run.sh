#!/usr/bin/env bash
# Sets up the machine, builds the agent (release) and starts it in the foreground.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$(nproc)" >/dev/null
echo "tavrolin: built build/bin/tavrolin; starting it (Ctrl+C quits)"
exec build/bin/tavrolin
