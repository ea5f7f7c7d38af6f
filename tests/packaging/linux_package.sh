#!/usr/bin/env bash
# Checks the Linux packages that scripts/package.sh built into dist/: the
# tarball's and the .deb's file lists and control fields, lintian and
# systemd-analyze where present, and, as root, the installed package: it runs
# with a temporary home, answers on the dashboard, and leaves nothing but the
# data folder once removed. Never touches the network.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$root/build/CMakeCache.txt")
deb="$root/dist/tavrolin_${version}_amd64.deb"
tarball="$root/dist/tavrolin-$version-linux-x64.tar.gz"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
[[ -f "$deb" && -f "$tarball" ]] || { echo "FAIL: run bash scripts/package.sh linux first" >&2; exit 1; }
work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then dpkg -r tavrolin >/dev/null 2>&1 || echo "FAIL: dpkg -r tavrolin" >&2; fi
  [[ -n "${agent:-}" ]] && kill "$agent" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# File lists: what must be there, and what never ships.
deb_files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/lib/tavrolin/tavrolin /usr/lib/tavrolin/tavrolin-statusline /usr/bin/tavrolin \
  /usr/lib/systemd/user/tavrolin.service \
  /usr/lib/tavrolin/vendor/node /usr/lib/tavrolin/vendor/node_modules/ccusage/package.json \
  /usr/lib/tavrolin/vendor/node_modules/ccusage/src/cli.js \
  /usr/lib/tavrolin/vendor/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage \
  /usr/share/doc/tavrolin/copyright /usr/share/doc/tavrolin/changelog.gz /usr/share/man/man1/tavrolin.1.gz; do
  grep -qxF "$f" <<<"$deb_files" || fail ".deb lacks $f"
done
if grep -E 'autostart|\.package-lock|/\.bin/|test-helpers|bcryptprimitives|ccusage-win32|\.debug$' <<<"$deb_files"; then
  fail ".deb holds a file that never ships"
fi
dpkg-deb -c "$deb" | grep -q ' ./usr/lib/tavrolin/vendor/node -> ../../../bin/node$' || fail "vendor/node does not link the system's Node.js"
pass ".deb file list"

field() { dpkg-deb -f "$deb" "$1"; }
[[ "$(field Package)" == tavrolin ]] || fail "Package: $(field Package)"
[[ "$(field Version)" == "$version" ]] || fail "Version: $(field Version), project $version"
[[ "$(field Architecture)" == amd64 ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
depend_names=$(sed 's/([^)]*)//g; s/ //g' <<<"$depends" | tr ',|' '\n\n')
for d in libc6 libstdc++6 nodejs; do
  grep -qxF "$d" <<<"$depend_names" || fail "Depends lacks $d: $depends"
done
[[ -n "$(field Maintainer)" && -n "$(field Description)" && "$(field Installed-Size)" =~ ^[0-9]+$ ]] ||
  fail "Maintainer, Description or Installed-Size missing"
pass ".deb control fields ($depends)"

tar_files=$(tar -tzf "$tarball")
top="tavrolin-$version-linux-x64"
for f in tavrolin tavrolin-statusline README vendor/node vendor/node_modules/ccusage/package.json \
  vendor/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage; do
  grep -qxF "$top/$f" <<<"$tar_files" || fail "tarball lacks $top/$f"
done
[[ -z "$(grep -v "^$top/" <<<"$tar_files")" ]] || fail "tarball has files outside $top/"
tar -xzf "$tarball" -C "$work"
[[ "$("$work/$top/tavrolin" --version)" == "tavrolin $version" ]] || fail "tarball's agent does not report $version"
file -b "$work/$top/tavrolin" 2>/dev/null | grep -q 'not stripped' && fail "tarball's agent is not stripped"
# The status-line bridge prints its one line and exits 0, also on input it cannot use.
line=$(echo 'not json' | env -i HOME="$work/bridge-home" "$work/$top/tavrolin-statusline") ||
  fail "tarball's tavrolin-statusline exited non-zero"
[[ -n "$line" ]] || fail "tarball's tavrolin-statusline printed nothing"
pass "tarball"

if command -v lintian >/dev/null; then
  if out=$(lintian --fail-on warning "$deb" 2>&1 | grep -v 'running with root privileges'); [[ -n "$out" ]]; then
    fail "lintian: $out"
  else
    pass "lintian"
  fi
else
  echo "skip: lintian is not installed"
fi

verify_unit() { # unit file
  if ! command -v systemd-analyze >/dev/null; then echo "skip: systemd-analyze is not installed"; return; fi
  if out=$(systemd-analyze verify "$1" 2>&1); then pass "systemd-analyze verify"; else fail "systemd-analyze verify: $out"; fi
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

if [[ $(id -u) -ne 0 ]]; then
  echo "skip: installing the .deb needs root (run as root to test the installed package)"
  sed "s|^ExecStart=.*|ExecStart=$work/$top/tavrolin|" "$root/packaging/linux/tavrolin.service" >"$work/tavrolin.service"
  verify_unit "$work/tavrolin.service"
else
  dpkg-query -W -f='${Status}' tavrolin 2>/dev/null | grep -q "install ok installed" &&
    { echo "FAIL: tavrolin is already installed on this machine; not touching it" >&2; exit 1; }
  installed=1
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i"; }
  verify_unit /usr/lib/systemd/user/tavrolin.service
  [[ "$(tavrolin --version)" == "tavrolin $version" ]] || fail "installed tavrolin --version"
  # The installed tool directory runs the pinned ccusage on the system's Node.js.
  ccv=$(/usr/lib/tavrolin/vendor/node /usr/lib/tavrolin/vendor/node_modules/ccusage/src/cli.js --version 2>&1 || true)
  [[ "$ccv" == *20.0.20* ]] || fail "installed ccusage: $ccv"

  home="$work/home"
  mkdir -p "$home"
  port=$(free_port)
  env -i PATH=/usr/bin:/bin HOME="$home" TAVROLIN_DASHBOARD_PORT="$port" /usr/bin/tavrolin >"$work/agent.log" 2>&1 &
  agent=$!
  answered=0
  for _ in $(seq 1 600); do
    if curl -fsS -o "$work/page.html" "http://127.0.0.1:$port/" 2>/dev/null; then answered=1; break; fi
    kill -0 "$agent" 2>/dev/null || break
    sleep 0.2
  done
  ((answered)) && grep -qi '<html' "$work/page.html" && pass "installed agent answers on the dashboard" ||
    { cat "$work/agent.log" >&2; fail "installed agent did not answer on port $port"; }
  kill -TERM "$agent" 2>/dev/null || true
  status=0
  wait "$agent" || status=$?
  agent=
  [[ $status -eq 0 ]] || fail "installed agent ended with status $status on SIGTERM"
  [[ -f "$home/.tavrolin/tavrolin.db" ]] || fail "installed agent wrote no database"

  dpkg -r tavrolin >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r"; }
  installed=0
  for p in /usr/lib/tavrolin /usr/bin/tavrolin /usr/lib/systemd/user/tavrolin.service /usr/share/doc/tavrolin \
    /usr/share/man/man1/tavrolin.1.gz /usr/share/lintian/overrides/tavrolin; do
    [[ -e "$p" || -L "$p" ]] && fail "left after removal: $p"
  done
  dpkg-query -W -f='${Status}' tavrolin 2>/dev/null | grep -q "install ok installed" && fail "still installed"
  [[ -f "$home/.tavrolin/tavrolin.db" ]] || fail "the data folder went with the package"
  pass "removed; the data folder stays"
fi

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "linux packages: all checks passed"
