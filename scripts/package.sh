#!/usr/bin/env bash
# Builds the release packages into dist/:
#   tavrolin-<version>-linux-x64.tar.gz   the agent, its local tool directory with ccusage, a README
#   tavrolin_<version>_amd64.deb          the same under /usr/lib/tavrolin, with a systemd user unit
#   tavrolin-<version>-windows-x64-setup.exe   the per-user Windows installer (NSIS, scripts/package_windows.sh)
# Usage: bash scripts/package.sh [linux|windows]   (default: both)
# Needs what scripts/setup.sh installs and fetches; touches no network itself.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
what=${1:-all}
case "$what" in all | linux | windows) ;; *) echo "usage: bash scripts/package.sh [linux|windows]" >&2; exit 2 ;; esac
jobs=${TAVROLIN_PACKAGE_JOBS:-$(nproc)}
dist="$root/dist"
mkdir -p "$dist"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# The version is the project's, read back from the configured tree.
project_version() { sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"; }

# The local tool directory's npm packages: ccusage and its native package for one platform.
copy_tool_packages() { # source node_modules, destination node_modules, native package name
  mkdir -p "$2/@ccusage"
  cp -a "$1/ccusage" "$2/"
  cp -a "$1/@ccusage/$3" "$2/@ccusage/"
}

package_linux() {
  local vendor="$root/packaging/vendor"
  [[ -x "$vendor/node_modules/@ccusage/ccusage-linux-x64/bin/ccusage" ]] ||
    { echo "package: packaging/vendor is not filled; run bash scripts/setup.sh" >&2; exit 1; }
  cmake --preset linux-release "${launcher[@]}" >/dev/null
  cmake --build --preset linux-release -j "$jobs" >/dev/null
  local version
  version=$(project_version "$root/build")
  [[ "$("$root/build/bin/tavrolin" --version)" == "tavrolin $version" ]] ||
    { echo "package: the built agent does not report version $version" >&2; exit 1; }

  local stage
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' RETURN

  # Tarball: one folder; the tool directory's node links to the system's Node.js.
  local name="tavrolin-$version-linux-x64"
  local top="$stage/tar/$name"
  mkdir -p "$top/vendor/node_modules"
  install -m 755 "$root/build/bin/tavrolin" "$top/tavrolin"
  install -m 755 "$root/build/bin/tavrolin-statusline" "$top/tavrolin-statusline"
  ln -s /usr/bin/node "$top/vendor/node"
  copy_tool_packages "$vendor/node_modules" "$top/vendor/node_modules" ccusage-linux-x64
  install -m 644 "$root/packaging/linux/tavrolin.service" "$top/tavrolin.service"
  cat >"$top/README" <<EOF
Tavrolin $version for Linux x64

Run ./tavrolin from this folder; it needs Node.js at /usr/bin/node (Debian: apt install nodejs)
for the usage tool in vendor/. The dashboard is at http://127.0.0.1:8420; SIGINT or SIGTERM quits.
Its data lives in ~/.tavrolin. tavrolin-statusline is Claude Code's status-line command (see the
project's README). To start it at login, copy tavrolin.service to ~/.config/systemd/user/,
set ExecStart= to this folder's tavrolin, then: systemctl --user enable --now tavrolin
EOF
  tar --owner=0 --group=0 --numeric-owner --sort=name -C "$stage/tar" -czf "$dist/$name.tar.gz" "$name"

  # Debian package.
  local deb="$stage/deb"
  local lib="$deb/usr/lib/tavrolin"
  mkdir -p "$lib/vendor/node_modules" "$deb/usr/bin" "$deb/usr/lib/systemd/user" "$deb/DEBIAN" \
    "$deb/usr/share/doc/tavrolin" \
    "$deb/usr/share/man/man1"
  install -m 755 "$root/build/bin/tavrolin" "$lib/tavrolin"
  install -m 755 "$root/build/bin/tavrolin-statusline" "$lib/tavrolin-statusline"
  ln -s ../lib/tavrolin/tavrolin "$deb/usr/bin/tavrolin"
  ln -s ../../../bin/node "$lib/vendor/node"
  copy_tool_packages "$vendor/node_modules" "$lib/vendor/node_modules" ccusage-linux-x64
  install -m 644 "$root/packaging/linux/tavrolin.service" "$deb/usr/lib/systemd/user/tavrolin.service"
  install -m 644 "$root/packaging/linux/copyright" "$deb/usr/share/doc/tavrolin/copyright"
  # The native ccusage is a self-contained executable that Debian's checks take for a library.
  mkdir -p "$deb/usr/share/lintian/overrides"
  install -m 644 "$root/packaging/linux/lintian-overrides" "$deb/usr/share/lintian/overrides/tavrolin"
  gzip -9n -c "$root/packaging/linux/tavrolin.1" >"$deb/usr/share/man/man1/tavrolin.1.gz"
  printf 'tavrolin (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Tavrolin <dev@tavrolin.invalid>  %s\n' \
    "$version" "$version" "$(date -R -u -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" |
    gzip -9n >"$deb/usr/share/doc/tavrolin/changelog.gz"
  chmod -R u+rwX,go+rX,go-w "$deb"
  # What the agent links against, as Debian computes it; Node.js for the tool directory.
  local shlibs
  mkdir -p "$stage/shlibs/debian"
  printf 'Source: tavrolin\n\nPackage: tavrolin\nArchitecture: amd64\n' >"$stage/shlibs/debian/control"
  shlibs=$(cd "$stage/shlibs" && dpkg-shlibdeps -O -e "$lib/tavrolin" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  [[ -n "$shlibs" ]] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
  local size
  size=$(du -sk --exclude=DEBIAN "$deb" | cut -f1)
  cat >"$deb/DEBIAN/control" <<EOF
Package: tavrolin
Version: $version
Architecture: amd64
Maintainer: Tavrolin <dev@tavrolin.invalid>
Installed-Size: $size
Depends: $shlibs, nodejs
Section: utils
Priority: optional
Description: local meter of AI coding tool usage
 A per-user background agent that recognises the processes of AI coding
 tools, records each run as a session in a local SQLite database, and shows
 tokens, cost and models on a read-only dashboard at 127.0.0.1:8420. It
 records metadata only, never a prompt or a response.
 .
 Start it at login with: systemctl --user enable --now tavrolin
EOF
  (cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$deb/DEBIAN/md5sums"
  chmod 644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$deb" "$dist/tavrolin_${version}_amd64.deb" >/dev/null
  echo "package: dist/$name.tar.gz dist/tavrolin_${version}_amd64.deb"
}

case "$what" in
  all) package_linux; bash "$root/scripts/package_windows.sh" ;;
  linux) package_linux ;;
  windows) bash "$root/scripts/package_windows.sh" ;;
esac
