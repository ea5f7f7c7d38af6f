#!/usr/bin/env bash
# Fills the local tool directories (not committed):
#   packaging/vendor        node -> this machine's Node.js, ccusage under node_modules
#   packaging/vendor-win32  the native Windows ccusage.exe, for the tests under Wine
# Versions are pinned; the packages' install scripts never run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CCUSAGE_VERSION=20.0.20
vendor="$root/packaging/vendor"
win="$root/packaging/vendor-win32"

node_path=$(command -v node) || { echo "vendor: node is not installed" >&2; exit 1; }
mkdir -p "$vendor"
[[ "$(readlink "$vendor/node" 2>/dev/null)" == "$node_path" ]] || ln -sfn "$node_path" "$vendor/node"

installed() { # package dir, version
  [[ -f "$1/package.json" ]] && node -e 'process.exit(require(process.argv[1]).version===process.argv[2]?0:1)' "$1/package.json" "$2"
}

if ! installed "$vendor/node_modules/ccusage" "$CCUSAGE_VERSION" || [[ ! -x "$vendor/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage" ]]; then
  [[ -f "$vendor/package.json" ]] || echo '{"name":"tavrolin-vendor","private":true}' >"$vendor/package.json"
  out=$(cd "$vendor" && npm install --no-save --ignore-scripts --no-audit --no-fund --loglevel=error "ccusage@$CCUSAGE_VERSION" 2>&1) || { echo "$out" >&2; exit 1; }
  echo "setup: ccusage $CCUSAGE_VERSION installed into packaging/vendor"
fi

winpkg="$win/node_modules/@ccusage/ccusage-win32-x64"
if ! installed "$winpkg" "$CCUSAGE_VERSION" || [[ ! -f "$winpkg/bin/ccusage.exe" ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  ( cd "$tmp" && npm pack "@ccusage/ccusage-win32-x64@$CCUSAGE_VERSION" --silent >pack.log 2>&1 ) || { cat "$tmp/pack.log" >&2; exit 1; }
  mkdir -p "$winpkg"
  tar -xzf "$tmp"/*.tgz -C "$winpkg" --strip-components=1
  echo "setup: Windows ccusage.exe $CCUSAGE_VERSION unpacked into packaging/vendor-win32"
fi
