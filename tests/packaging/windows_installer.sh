#!/usr/bin/env bash
# Checks the Windows installer that scripts/package.sh built into dist/, under
# Wine in a fresh prefix: a silent install, the installed agent answering on
# its dashboard and recording a claude.exe, Start at Login switched on and off,
# an upgrade over the running agent, a silent uninstall that keeps the data
# folder, and one with /PURGE that removes it. Call it under xvfb-run.
# Never touches the network (the agent's npx fallback points nowhere).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The build the installer was made from (scripts/package_windows.sh).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${TAVROLIN_WINDOWS_BUILD:-$root/build/windows-release}/CMakeCache.txt")
setup="$root/dist/tavrolin-$version-windows-x64-setup.exe"
helper="${TAVROLIN_WIN_BUILD:-$root/build/windows}/test-helpers/fake_tool.exe"
[[ -f "$setup" ]] || { echo "FAIL: run bash scripts/package.sh windows first" >&2; exit 1; }
[[ -f "$helper" ]] || { echo "FAIL: build the windows preset first (its fake_tool.exe)" >&2; exit 1; }
# The dashboard answers only processes of its own user, and under Wine a Unix
# program (curl) has no owner Windows can name: the test asks through a Windows one.
probe="$(dirname "$helper")/http_probe.exe"
[[ -f "$probe" ]] || { echo "FAIL: build the windows preset first (its http_probe.exe)" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
"$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
"$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1 &
"$wine" wineboot </dev/null >/dev/null 2>&1 || true

win() { "$wine" "$@" </dev/null 2>/dev/null | tr -d '\r'; }
unix_path() { win winepath -u "$1"; }
profile=$(win cmd /c echo %USERPROFILE%)
localappdata=$(win cmd /c echo %LOCALAPPDATA%)
appdata=$(win cmd /c echo %APPDATA%)
instdir_win="$localappdata\\Programs\\Tavrolin"
instdir=$(unix_path "$instdir_win")
exe_win="$instdir_win\\tavrolin.exe"
data=$(unix_path "$profile\\.tavrolin")
shortcut=$(unix_path "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Tavrolin.lnk")
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrolin'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# What the agent sees; the installer passes it on to the agent it restarts.
export HOME="$profile" TAVROLIN_DASHBOARD_PORT="$port" TAVROLIN_POLL_INTERVAL=0.5 \
  TAVROLIN_NPX_BIN='C:\no-npx\npx.exe'

wait_for() { # seconds, command...: true once the command succeeds
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
answers() { timeout 60 "$wine" "$probe" "$port" / </dev/null >/dev/null 2>&1; }
silent() { ! answers; }
run_value() { win reg query "$run_key" /v Tavrolin | sed -n 's/^ *Tavrolin *REG_SZ *//p'; }
# A loaded machine can let one query of the registry come back empty: a value
# that must be there is asked for until it answers.
run_value_set() { [[ "$(run_value)" == "\"$exe_win\"" ]]; }
install() { # switches...
  local rc=0
  "$wine" "$setup" /S "$@" </dev/null >/dev/null 2>&1 || rc=$?
  [[ $rc -eq 0 ]] || fail "setup.exe /S $* exited $rc"
}
gone() { [[ ! -e "$instdir" ]]; }
ended() { # pid: gone, or a zombie not yet reaped
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [[ $state == Z* ]]
}

# A fresh, silent install with Start at Login.
install /LOGIN=1
for f in tavrolin.exe tavrolin-statusline.exe uninstall.exe vendor/node.exe vendor/node_modules/ccusage/package.json \
  vendor/node_modules/ccusage/src/cli.js vendor/node_modules/@ccusage/ccusage-win32-x64/bin/ccusage.exe; do
  [[ -f "$instdir/$f" ]] || fail "not installed: $f"
done
if find "$instdir" -iname '*.dll' -o -iname 'fake_tool*' -o -iname 'sleeper*' -o -iname 'detach*' -o -iname '*.pdb' |
  grep .; then
  fail "the install holds a DLL, a test helper or debug information"
fi
[[ -f "$shortcut" ]] || fail "no Start menu shortcut"
entry=$(win reg query "$uninstall_key")
for want in "DisplayName    REG_SZ    Tavrolin" "DisplayVersion    REG_SZ    $version" "Publisher    REG_SZ    Tavrolin" \
  "UninstallString    REG_SZ    \"$instdir_win\\uninstall.exe\"" "EstimatedSize    REG_DWORD"; do
  grep -qF "$want" <<<"$entry" || fail "Uninstall entry lacks: $want"
done
# The tray's Start at Login item writes the quoted path of the running program.
wait_for 60 run_value_set || fail "Run value: '$(run_value)', want '\"$exe_win\"'"
[[ "$(win "$exe_win" --version)" == "tavrolin $version" ]] || fail "installed tavrolin --version"
pass "silent install ($(du -sk "$instdir" | cut -f1) KB)"

# The installed agent answers and records a Claude Code process.
"$wine" "$exe_win" </dev/null >/dev/null 2>&1 &
first=$!
pids+=("$first")
wait_for 180 answers && pass "installed agent answers on port $port" || fail "installed agent does not answer"
mkdir -p "$WINEPREFIX/drive_c/claude-code"
cp "$helper" "$WINEPREFIX/drive_c/claude-code/claude.exe"
"$wine" 'C:\claude-code\claude.exe' --sleep 900 </dev/null >/dev/null 2>&1 &
pids+=("$!")
# The day document counts it among the active tools; its row is read once no agent runs.
active() { timeout 60 "$wine" "$probe" "$port" /api/sessions </dev/null 2>/dev/null | grep -q '"active_tools":[1-9]'; }
wait_for 180 active && pass "claude.exe seen by the agent" || fail "the dashboard shows no active tool"

# Upgrade over the running agent, switching Start at Login off: the old agent
# quits, the new one starts.
install /LOGIN=0
wait_for 60 ended "$first" || fail "the running agent was not stopped by the upgrade"
[[ -z "$(run_value)" ]] || fail "Run value left after /LOGIN=0: $(run_value)"
wait_for 180 answers && pass "upgrade over a running agent restarts it" || fail "no agent answers after the upgrade"
install /LOGIN=1
wait_for 60 run_value_set || fail "Run value not back after /LOGIN=1: '$(run_value)'"
install
wait_for 60 run_value_set || fail "an upgrade without /LOGIN changed Start at Login: '$(run_value)'"
pass "Start at Login switched off, on, and kept"
wait_for 180 answers || fail "no agent answers after the upgrades"

# Silent uninstall: it stops the agent and keeps the data folder.
"$wine" "$instdir_win\\uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "uninstall.exe /S"
wait_for 180 gone || fail "the program folder is left: $(find "$instdir" | head)"
wait_for 60 silent || fail "an agent still answers after the uninstall"
[[ ! -e "$shortcut" ]] || fail "the shortcut is left"
win reg query "$uninstall_key" | grep -q DisplayName && fail "the Uninstall entry is left"
[[ -z "$(run_value)" ]] || fail "the Run value is left"
[[ -f "$data/tavrolin.db" ]] || fail "the data folder went with the program"
claude_rows=$(python3 -c 'import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(db.execute("SELECT count(*) FROM sessions WHERE tool = ?", ("Claude Code",)).fetchone()[0])' "$data/tavrolin.db" 2>&1)
[[ "$claude_rows" =~ ^[1-9][0-9]*$ ]] && pass "claude.exe recorded in the database ($claude_rows row(s))" ||
  fail "no Claude Code row in the database: $claude_rows"
pass "silent uninstall keeps the data folder"

# /PURGE removes the data folder too.
install
"$wine" "$instdir_win\\uninstall.exe" /S /PURGE </dev/null >/dev/null 2>&1 || fail "uninstall.exe /S /PURGE"
wait_for 180 gone || fail "the program folder is left after /PURGE"
wait_for 60 bash -c "[[ ! -e '$data' ]]" || fail "the data folder is left after /PURGE"
pass "uninstall /PURGE removes the data folder"

((failures == 0)) || { echo "$failures failure(s)" >&2; exit 1; }
echo "windows installer: all checks passed"
