#!/usr/bin/env bash
# The MPI module's package: tolvanek-mpi holds the module where the program
# looks for it and brings Open MPI; tolvanek itself depends on no MPI
# library and holds no module of it.
#   mpi_package.sh PACKAGE_DIR VERSION
set -euo pipefail
dir="$1" version="$2"
arch="$(dpkg --print-architecture)"
base="$dir/tolvanek_${version}_${arch}.deb"
mpi="$dir/tolvanek-mpi_${version}_${arch}.deb"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ -f "$mpi" ] || { echo "FAIL: no package $mpi; made: $(ls "$dir")" >&2; exit 1; }
dpkg-deb --field "$mpi"
[ "$(dpkg-deb --field "$mpi" Package)" = tolvanek-mpi ] || fail "Package is '$(dpkg-deb --field "$mpi" Package)'"
depends="$(dpkg-deb --field "$mpi" Depends)"
grep -q "tolvanek (= $version)" <<<"$depends" || fail "tolvanek-mpi does not depend on tolvanek $version: $depends"
grep -q "libopenmpi" <<<"$depends" || fail "tolvanek-mpi does not depend on Open MPI's library: $depends"
dpkg-deb --contents "$mpi" | awk '{print $6}' | grep -q "/tolvanek/tolvanek-mpi.so$" || fail "no module in tolvanek-mpi"
if dpkg-deb --field "$base" Depends | grep -qi "mpi"; then
  fail "tolvanek depends on MPI: $(dpkg-deb --field "$base" Depends)"
fi
if dpkg-deb --contents "$base" | grep -q "tolvanek-mpi"; then fail "tolvanek holds the MPI module"; fi
[ "$failures" -eq 0 ] || exit 1
echo "package $(basename "$mpi"): all checks passed"
