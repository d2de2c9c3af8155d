#!/usr/bin/env bash
# Installs the Debian package with apt-get as a user would, runs both
# programs from the system, removes the package and checks that nothing of
# it stays. Needs root, and is skipped otherwise (exit status 77). Whatever
# happens, the machine is left as it was found: the package is purged, and so
# is any package that apt-get brought in for it.
#   apt_install.sh PACKAGE_DIR VERSION REFERENCE_BATCH SOURCE_EXAMPLES WINDOW(ON|OFF)
set -euo pipefail
dir="$1" version="$2" reference="$3" examples="$4" window="$5"
deb="$(cd "$dir" && pwd)/tolvanek_${version}_$(dpkg --print-architecture).deb"

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package with apt-get needs root, and this runs as $(id -un)"
  exit 77
fi
if dpkg-query -W -f='${Status}' tolvanek 2>/dev/null | grep -q 'ok installed'; then
  echo "skipped: a tolvanek package is installed already; the test would replace and then remove it"
  exit 77
fi
files="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}')"
for f in $files; do
  if [ -e "$f" ]; then
    echo "skipped: $f exists already and would be overwritten by the package"
    exit 77
  fi
done

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -q -y -o DPkg::Lock::Timeout=600 --no-install-recommends)
# What apt-get would bring in beside the package. An upgrade of an installed
# package could not be undone afterwards, so it makes the test skip.
plan="$("${apt[@]}" -s install "$deb")"
if grep -E '^Inst [^ ]+ \[' <<<"$plan"; then
  echo "skipped: installing the package would upgrade the packages above"
  exit 77
fi
brought="$(awk '/^Inst / && $2 != "tolvanek" {print $2}' <<<"$plan")"

cleanup() {
  local status=$?
  "${apt[@]}" purge tolvanek $brought >/dev/null 2>&1 || true
  if dpkg-query -W -f='${Status}' tolvanek 2>/dev/null | grep -q 'installed'; then
    echo "FAIL: the package could not be removed" >&2
    status=1
  fi
  exit $status
}
trap cleanup EXIT

[ -z "$brought" ] || echo "apt-get brings in (and the test removes again): $brought"
"${apt[@]}" install "$deb" >/tmp/tolvanek-apt-install.log 2>&1 || { cat /tmp/tolvanek-apt-install.log; exit 1; }
rm -f /tmp/tolvanek-apt-install.log

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ "$(command -v tolvanek-batch)" = /usr/bin/tolvanek-batch ] || fail "tolvanek-batch is not /usr/bin/tolvanek-batch"
got="$(tolvanek-batch --version)" || got="(it failed with status $?)"
[ "$got" = "tolvanek-batch $version" ] || fail "--version says '$got'"
expected="$(cd "$examples/iris" && LC_ALL=C "$reference" evaluate)"
got="$(cd /usr/share/doc/tolvanek/examples/iris && LC_ALL=C tolvanek-batch evaluate)" || got="(it failed with status $?)"
[ -n "$got" ] && [ "$got" = "$expected" ] || fail "evaluate gave '$got', the build gives '$expected'"
if command -v man >/dev/null; then
  man -w tolvanek-batch >/dev/null || fail "man does not find tolvanek-batch(1)"
fi
if [ "$window" = ON ]; then
  [ "$(command -v tolvanek)" = /usr/bin/tolvanek ] || fail "tolvanek is not /usr/bin/tolvanek"
  status=0
  (cd /usr/share/doc/tolvanek/examples/iris && QT_QPA_PLATFORM=offscreen timeout 3 tolvanek >/dev/null 2>&1) || status=$?
  [ "$status" -eq 124 ] || fail "the installed window ended with status $status instead of running"
  [ -e /usr/share/applications/tolvanek.desktop ] || fail "no /usr/share/applications/tolvanek.desktop"
fi

# Removing it takes every file of it away again.
"${apt[@]}" purge tolvanek >/dev/null
for f in $files; do
  [ ! -e "$f" ] || fail "$f stays after the package was purged"
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "installed with apt-get, ran, purged: all checks passed"
