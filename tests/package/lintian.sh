#!/usr/bin/env bash
# The Debian package as lintian, Debian's package checker, sees it: no error.
# Warnings and notes are shown in the test's output, not failed on.
#   lintian.sh PACKAGE_DIR VERSION
set -euo pipefail
dir="$1" version="$2"
deb="$dir/tolvanek_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "FAIL: no package $deb" >&2; exit 1; }
if ! command -v lintian >/dev/null; then
  echo "skipped: lintian is not installed (Debian: lintian; scripts/test installs it)"
  exit 77
fi
# --no-cfg: lintian's own profile of Debian, whatever the user's or the
# system's settings; every tag down to the pedantic ones shown.
status=0
lintian --no-cfg --fail-on error --display-level '>=pedantic' --info "$deb" || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian reports errors (status $status) in $(basename "$deb")" >&2
  exit 1
fi
echo "lintian: no error in $(basename "$deb")"
