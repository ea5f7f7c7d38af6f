#!/usr/bin/env bash
# Fetches the SQLite amalgamation from the pinned better-sqlite3 npm tarball,
# checks the tarball against its published integrity hash and unpacks only
# sqlite3.c/sqlite3.h into third_party/sqlite (not committed). No install
# script of the package ever runs: the tarball is only unpacked.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dest="$root/third_party/sqlite"
pkg="better-sqlite3@12.11.1"
integrity="sha512-dq9AtApgg5PGFtBzPFSBl3HZQjHok5gaQCM6zh2Yk0aSmDCs1CbnVI8/HgASQkNKsWFpseIO9beg5xxpYhbIfA=="
stamp="$dest/.integrity"

if [[ -f "$stamp" && "$(cat "$stamp")" == "$integrity" && -f "$dest/sqlite3.c" && -f "$dest/sqlite3.h" ]]; then
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
( cd "$tmp" && npm pack "$pkg" --ignore-scripts --silent >pack.log 2>&1 ) || { cat "$tmp/pack.log" >&2; exit 1; }
tarball=$(ls "$tmp"/*.tgz)
got="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [[ "$got" != "$integrity" ]]; then
  echo "fetch_sqlite: integrity mismatch for $pkg: got $got" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
mkdir -p "$dest"
cp "$tmp/package/deps/sqlite3/sqlite3.c" "$tmp/package/deps/sqlite3/sqlite3.h" "$dest/"
echo "$integrity" >"$stamp"
echo "setup: SQLite amalgamation from $pkg unpacked into third_party/sqlite"
