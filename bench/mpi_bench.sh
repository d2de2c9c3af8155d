#!/usr/bin/env bash
# One evaluation and one whole search (seed 1, 40 + 40, trials 10, stop 1) as
# one process on one core, then as two MPI ranks of one core each: the time,
# each rank's time in MPI calls (the communication itself: each call's least
# time over the ranks) and its peak resident memory.
#   bench/mpi_bench.sh BUILD_DIR [SCALE]
# SCALE 1 (the default) is TRN 1,000,000 x TST 100,000 x TST valid 100,000 x
# 10 attributes, 10 classes; 0.1 is a tenth of each table. The data are made
# once, into BUILD_DIR/mpi-bench-SCALE.
set -euo pipefail
build="$(cd "$1" && pwd)"
scale="${2:-1}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
batch="$build/bin/tolvanek-batch"
data="$build/mpi-bench-$scale"
count() { python3 -c "print(max(1, round($1 * $scale)))"; }
if [ ! -f "$data/TSTvalid.txt" ]; then
  echo "making the data in $data"
  python3 "$here/mpi_data.py" "$data" --trn "$(count 1000000)" --tst "$(count 100000)" --valid "$(count 100000)"
fi
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 TOLVANEK_MPI_REPORT=1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
search=(search "$data" --seed 1 --crossovers 40 --mutations 40 --trials 10 --stop 1 --quiet)

# "name seconds": the wall time of a command; its stderr into $work/name.err.
timed() {
  local name="$1"
  shift
  local start end
  start="$(date +%s.%N)"
  "$@" >"$work/$name.out" 2>"$work/$name.err"
  end="$(date +%s.%N)"
  python3 -c "print('%-22s %8.2f s' % ('$name', $end - $start))" | tee -a "$work/times"
}
one() { taskset -c 0 /usr/bin/time -f "tolvanek-batch: rank 0 of 1: peak resident %M KiB" "$batch" "$@"; }
two() { mpirun -np 2 --bind-to core --mca mpi_yield_when_idle 0 "$batch" "$@"; }

timed evaluate-1x1 one evaluate "$data"
timed evaluate-2x1 two evaluate "$data"
cmp -s "$work/evaluate-1x1.out" "$work/evaluate-2x1.out" || echo "EVALUATE OUTPUTS DIFFER"
timed search-1x1 one "${search[@]}" --acc "$work/acc1" --trn1 "$work/trn1-1"
timed search-2x1 two "${search[@]}" --acc "$work/acc2" --trn1 "$work/trn1-2"
cmp -s "$work/acc1" "$work/acc2" && cmp -s "$work/trn1-1" "$work/trn1-2" || echo "SEARCH OUTPUTS DIFFER"
trials="$(python3 -c "
import sys
rows = open('$work/acc1', 'rb').read().split(b'\r\n')
print(len([r for r in rows if r]))")"
echo "Acc rows of the search: $trials (series 0 and on)"
for f in evaluate-1x1 evaluate-2x1 search-1x1 search-2x1; do
  grep -h "rank" "$work/$f.err" | sed "s/^/$f: /"
done
# The speed-ups, and the communication itself per trial: every evaluation of
# a trial makes three calls (errors and Stop agreed after the distances and
# after the vote, the counts summed), each of which costs the least time any
# rank spent in it.
python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
t = {l.split()[0]: float(l.split()[1]) for l in open(work + "/times")}
for what in ("evaluate", "search"):
    print("%s: 2 ranks x 1 core %.2fx as fast as 1 rank x 1 core" % (what, t[what + "-1x1"] / t[what + "-2x1"]))
m = re.search(r"(\d+) MPI calls, \d+ us in them, (\d+) us of them communication", open(work + "/search-2x1.err").read())
calls, us = int(m.group(1)), int(m.group(2))
print("search: %d calls, %d us communication: %.0f us a call, %.0f us a trial (3 calls)" % (calls, us, us / calls, 3 * us / calls))
PY
