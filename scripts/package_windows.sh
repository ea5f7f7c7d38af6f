#!/usr/bin/env bash
# Builds the Windows release (optimised, stripped, static runtime) and its
# per-user installer: dist/tavrolin-<version>-windows-x64-setup.exe.
# Called by scripts/package.sh; needs what scripts/setup.sh installs and fetches.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=${TAVROLIN_PACKAGE_JOBS:-$(nproc)}
win="$root/packaging/vendor-win32"
native="$win/node_modules/@ccusage/ccusage-win32-x64"
command -v makensis >/dev/null || { echo "package: makensis is missing; run bash scripts/setup.sh" >&2; exit 1; }
[[ -f "$win/node.exe" && -f "$native/bin/ccusage.exe" && -f "$root/packaging/vendor/node_modules/ccusage/package.json" ]] ||
  { echo "package: the Windows tool directory is not filled; run bash scripts/setup.sh" >&2; exit 1; }

if [[ -n "${TAVROLIN_WINDOWS_BUILD:-}" ]]; then
  # An optimised build made already (the test command packages the build its
  # Wine tests ran on, instead of compiling everything a second time); its
  # programs are stripped below like the release preset's.
  build=$(cd "$TAVROLIN_WINDOWS_BUILD" && pwd)
else
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake --preset windows-release "${launcher[@]}" >/dev/null
  cmake --build --preset windows-release -j "$jobs" >/dev/null
  build="$root/build/windows-release"
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# What ships: the agent and a tool directory that the agent accepts (node.exe,
# ccusage's package and its native Windows executable). Never a test helper,
# the test-only bcryptprimitives.dll or debug information.
install -m 755 "$build/bin/tavrolin.exe" "$stage/tavrolin.exe"
install -m 755 "$build/bin/tavrolin-statusline.exe" "$stage/tavrolin-statusline.exe"
x86_64-w64-mingw32-strip --strip-all "$stage/tavrolin.exe" "$stage/tavrolin-statusline.exe"
mkdir -p "$stage/vendor/node_modules/@ccusage"
install -m 755 "$win/node.exe" "$stage/vendor/node.exe"
cp -a "$root/packaging/vendor/node_modules/ccusage" "$stage/vendor/node_modules/"
cp -a "$native" "$stage/vendor/node_modules/@ccusage/"
if find "$stage" -iname '*.dll' -o -iname '*.pdb' -o -iname '*.debug' | grep -q .; then
  echo "package: the Windows stage holds a DLL or debug information" >&2
  exit 1
fi
for exe in tavrolin.exe tavrolin-statusline.exe; do
  if x86_64-w64-mingw32-objdump -h "$stage/$exe" | grep -q '\.debug_'; then
    echo "package: $exe carries debug information" >&2
    exit 1
  fi
done

mkdir -p "$root/dist"
out="$root/dist/tavrolin-$version-windows-x64-setup.exe"
makensis -V2 -NOCD -DVERSION="$version" -DSTAGE="$stage" -DICON="$root/packaging/windows/tavrolin.ico" \
  -DOUTFILE="$out" "$root/packaging/windows/installer.nsi" >"$stage/makensis.log" 2>&1 ||
  { cat "$stage/makensis.log" >&2; exit 1; }
echo "package: dist/$(basename "$out")"
