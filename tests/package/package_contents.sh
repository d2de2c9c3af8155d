#!/usr/bin/env bash
# The Debian package as dpkg sees it: its name, its fields and dependencies,
# where its files go; then unpacked with dpkg-deb -x, the programs in it run
# from the unpacked tree.
#   package_contents.sh PACKAGE_DIR VERSION REFERENCE_BATCH SOURCE_EXAMPLES WINDOW(ON|OFF)
set -euo pipefail
dir="$1" version="$2" reference="$3" examples="$4" window="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
arch="$(dpkg --print-architecture)"
deb="$dir/tolvanek_${version}_${arch}.deb"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAIL: no package $deb; made: $(ls "$dir")" >&2; exit 1; }
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tolvanek ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
# The names alone, one a line, alternatives included.
depends_names="$(sed 's/ *([^)]*)//g; s/ *[|,] */\n/g' <<<"$depends")"
wanted=(libc6 libstdc++6 libtbb12)
if [ "$window" = ON ]; then
  wanted+=(libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 qt6-translations-l10n)
fi
for p in "${wanted[@]}"; do
  grep -qxF "$p" <<<"$depends_names" || fail "Depends lacks $p: $depends"
done
# Every dependency and recommendation is a package this system's archive
# offers (one apt-cache call: each takes seconds).
related_names="$depends_names
$(sed 's/ *([^)]*)//g; s/ *[|,] */\n/g' <<<"$(field Recommends)")"
known="$(apt-cache policy $related_names 2>/dev/null |
         awk '/^[^ ].*:$/ {name = substr($0, 1, length($0) - 1)} /^  Candidate:/ && $2 != "(none)" {print name}')"
for p in $related_names; do
  grep -qxF "$p" <<<"$known" || fail "the package relates to $p, which apt does not offer"
done

# Only files under /usr, owned by root.
if dpkg-deb --contents "$deb" | awk '{print $6}' | grep -vE '^\./(usr/.*)?$'; then
  fail "files outside /usr"
fi
if dpkg-deb --contents "$deb" | awk '$2 != "root/root"' | grep .; then
  fail "files not owned by root"
fi

tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
"$here/check_installed_tree.sh" "$tree/usr" "$version" "$reference" "$examples" "$window" || failures=$((failures + 1))
# The binaries are stripped.
for b in "$tree"/usr/bin/*; do
  file "$b" | grep -q ', stripped' || fail "$(basename "$b") is not stripped"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package $(basename "$deb"): all checks passed"
