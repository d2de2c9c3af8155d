#!/usr/bin/env bash
# Makes the Debian package of the build into OUT_DIR (emptied first) for the
# tests that install it.
#   make_package.sh BUILD_DIR OUT_DIR
set -euo pipefail
build="$1" out="$2"
rm -rf "$out"
mkdir -p "$out"
cd "$build"
cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
ls -l "$out"/*.deb
