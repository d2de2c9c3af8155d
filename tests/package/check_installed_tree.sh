#!/usr/bin/env bash
# Checks an installed tree (a `cmake --install` prefix, or the usr/ of the
# unpacked Debian package) as a user meets it: every file in its place, the
# desktop entry and the AppStream metainfo valid, the manual pages readable,
# and the installed programs working from the tree itself.
#   check_installed_tree.sh PREFIX VERSION REFERENCE_BATCH SOURCE_EXAMPLES WINDOW(ON|OFF)
# REFERENCE_BATCH is the build's tolvanek-batch, whose output on
# SOURCE_EXAMPLES the installed one must reproduce on the installed examples.
set -euo pipefail
prefix="$1" version="$2" reference="$3" source_examples="$4" window="$5"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need() { [ -e "$prefix/$1" ] || fail "missing $1"; }

need bin/tolvanek-batch
need share/man/man1/tolvanek-batch.1.gz
need share/doc/tolvanek/README.md
for f in TRN.txt TST.txt TSTvalid.txt SOURCE.md; do need "share/doc/tolvanek/examples/iris/$f"; done
for page in "$prefix"/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not a sound gzip file"
done

# The licence, as Debian's machine-readable copyright file states it, and the
# changelog whose newest entry is this version.
need share/doc/tolvanek/copyright
need share/doc/tolvanek/changelog.gz
copyright="$prefix/share/doc/tolvanek/copyright"
if [ -e "$copyright" ]; then
  head -1 "$copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
  grep -qxF 'License: GPL-3+' "$copyright" || fail "the copyright file names no 'License: GPL-3+'"
  grep -qF '/usr/share/common-licenses/GPL-3' "$copyright" || fail "the copyright file does not point at the GPL-3 text"
fi
if [ -e "$prefix/share/doc/tolvanek/changelog.gz" ]; then
  newest="$(zcat "$prefix/share/doc/tolvanek/changelog.gz" | head -1)"
  [[ "$newest" == "tolvanek ($version) "* ]] || fail "the changelog's newest entry is '$newest', the program is $version"
fi

# The batch program, run from the tree on the examples that came with it.
got="$("$prefix/bin/tolvanek-batch" --version)" || got="(it failed with status $?)"
[ "$got" = "tolvanek-batch $version" ] || fail "--version says '$got', not 'tolvanek-batch $version'"
expected="$(cd "$source_examples/iris" && LC_ALL=C "$reference" evaluate)"
got="$(cd "$prefix/share/doc/tolvanek/examples/iris" && LC_ALL=C "$prefix/bin/tolvanek-batch" evaluate)" || got="(it failed with status $?)"
[ -n "$got" ] && [ "$got" = "$expected" ] || fail "evaluate on the installed examples gave '$got', the build gives '$expected'"

# A report draws its plots with the plot module installed beside the program.
work="$(mktemp -d)"
cp -r "$prefix/share/doc/tolvanek/examples/iris" "$work/iris"
printf 'data = ["iris"]\nseeds = [1]\ncrossovers = 2\nmutations = 2\ntrials = 2\n' >"$work/plan.toml"
if "$prefix/bin/tolvanek-batch" experiment "$work/plan.toml" --out "$work/results" >/dev/null 2>&1 &&
   "$prefix/bin/tolvanek-batch" report "$work/results" >"$work/report.log" 2>&1; then
  for plot in 1-iris-series.svg 1-iris-series.png 1-iris-gain.svg 1-iris-gain.png; do
    [ -s "$work/results/plots/$plot" ] || fail "report wrote no plots/$plot"
  done
else
  fail "experiment and report on the installed examples failed: $(cat "$work/report.log" 2>/dev/null)"
fi
rm -rf "$work"

# Every command of the installed program has its part in the installed page.
page="$(zcat "$prefix/share/man/man1/tolvanek-batch.1.gz")"
for command in $("$prefix/bin/tolvanek-batch" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [^ ]/ {print $1}'); do
  grep -qF ".SS \"tolvanek\\-batch $command\"" <<<"$page" || fail "the manual page lacks the command $command"
done

if [ "$window" = ON ]; then
  need bin/tolvanek
  need share/man/man1/tolvanek.1.gz
  need share/icons/hicolor/scalable/apps/tolvanek.svg
  for size in 16 22 24 32 48 64 128 256; do
    png="share/icons/hicolor/${size}x${size}/apps/tolvanek.png"
    need "$png"
    [ -e "$prefix/$png" ] && { file "$prefix/$png" | grep -q "PNG image data, $size x $size," || fail "$png is not $size x $size"; }
  done

  entry="$prefix/share/applications/tolvanek.desktop"
  need share/applications/tolvanek.desktop
  if [ -e "$entry" ]; then
    echo "desktop-file-validate $entry:"
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
    grep -qxF 'Categories=Science;ArtificialIntelligence;' "$entry" || fail "the entry's categories are not Science and ArtificialIntelligence"
  fi

  metainfo=("$prefix"/share/metainfo/*.metainfo.xml)
  if [ ${#metainfo[@]} -ne 1 ] || [ ! -e "${metainfo[0]}" ]; then
    fail "expected one metainfo file in share/metainfo"
  else
    echo "appstreamcli validate --no-net ${metainfo[0]}:"
    appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli rejects the metainfo"
    newest="$(grep -o '<release version="[^"]*"' "${metainfo[0]}" | head -1 | cut -d'"' -f2)"
    [ "$newest" = "$version" ] || fail "the newest release in the metainfo is '$newest', the program is $version"
    grep -qF '<project_license>GPL-3.0-or-later</project_license>' "${metainfo[0]}" ||
      fail "the metainfo does not give the project's licence GPL-3.0-or-later"
    launchable="$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "${metainfo[0]}")"
    [ -e "$prefix/share/applications/$launchable" ] || fail "the metainfo launches '$launchable', which is not installed"
  fi

  # The window starts from the tree and keeps running until it is ended.
  status=0
  (cd "$prefix/share/doc/tolvanek/examples/iris" &&
     QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/tolvanek" >/dev/null 2>&1) || status=$?
  [ "$status" -eq 124 ] || fail "the installed window ended with status $status instead of running"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed on $prefix" >&2
  exit 1
fi
echo "installed tree $prefix: all checks passed"
