#!/usr/bin/env bash
# How long a newcomer waits for the window: a fresh clone of this checkout's
# HEAD, then scripts/run under Xvfb with the compiler cache off, timed from the
# clone to the window's appearance, and on to the end of the build of
# tolvanek-batch and its plot module that scripts/run does meanwhile. The
# packages must be installed already (scripts/run installs what is missing,
# and that is not counted here). Give the machine nothing else to do.
#   bench/first_window.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$here/scripts/lib.sh"
tolvanek_install "${TOLVANEK_SCREENSHOT_PACKAGES[@]}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export work
# No compiler cache: neither the cache of earlier builds nor a new one.
export CCACHE_DISABLE=1 CCACHE_DIR="$work/ccache"
start="$(date +%s.%N)"
git clone -q "$here" "$work/tolvanek"
export start
mkdir "$work/home" "$work/tmp"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state" TMPDIR="$work/tmp" \
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  set -euo pipefail
  "$work/tolvanek/scripts/run" >"$work/run.log" 2>&1 &
  run=$!
  # The moment the window is on screen, noted by a waiting xdotool (polling
  # with a new xdotool process again and again slows the build down); a
  # build that fails never shows the window: its log says why.
  (xdotool search --sync --name "^Tolvanek\$" >/dev/null && date +%s.%N >"$work/shown") &
  finder=$!
  while [ ! -s "$work/shown" ]; do
    if ! kill -0 "$run" 2>/dev/null; then
      kill "$finder" 2>/dev/null || true
      echo "scripts/run ended without a window:" >&2
      tail -20 "$work/run.log" >&2
      exit 1
    fi
    sleep 0.5
  done
  seconds() { python3 -c "print(\"%.1f\" % ($(cat "$work/shown") - $start))"; }
  echo "the window appears:                   $(seconds) s after the clone began"
  # The rest builds while the window is open, as for a user looking at it.
  while pgrep -f "cmake --build $work/tolvanek/build" >/dev/null; do
    sleep 1
  done
  date +%s.%N >"$work/shown"
  echo "tolvanek-batch and its module built:  $(seconds) s"
  pkill -xf "$work/tolvanek/build/bin/tolvanek"
  wait "$run" || true
'
ls "$work/tolvanek/build/bin"
