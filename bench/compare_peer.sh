#!/usr/bin/env bash
# The evaluation side by side with its float64 scipy peer (bench/knn_peer.py),
# on generated data of the shapes the goals name:
#   TRN x (TST + TST valid) x attributes: 900 x 900 x 64, 3,000 x 3,000 x 36,
#   29,000 x 29,000 x 9 (7 classes of unequal sizes), each with integer values
#   and with three-decimal values; with --large also 100,000 x 100,000 x 10.
# Ours: the whole process of `tolvanek-batch evaluate DIR` (reading the
# files included), wall time and peak memory, on all cores and on one
# (taskset); the peer: its evaluation alone. Both must print the same
# accuracies. Each figure is the best of --repeat runs (default 3).
# "eval 2c/1c": the evaluation alone (bench/evaluate_bench, in one process,
# the tables read beforehand), one thread against one per core, each the
# best of twice --repeat evaluations.
#
#   bench/compare_peer.sh BUILD_DIR DATA_DIR [--large] [--repeat N]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
tolvanek_install "${TOLVANEK_BENCH_PACKAGES[@]}"

build="$1"
data="$2"
shift 2
large=0
repeat=3
while [ $# -gt 0 ]; do
  case "$1" in
    --large) large=1 ;;
    --repeat) repeat="$2"; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
batch="$build/bin/tolvanek-batch"
evaluate_bench="$build/bin/evaluate_bench"
peer=(/usr/bin/python3 "$TOLVANEK_ROOT/bench/knn_peer.py")

shapes=("900 900 64 10 2" "3000 3000 36 6 2" "29000 29000 9 7 1")
if [ "$large" -eq 1 ]; then shapes+=("100000 100000 10 7 1"); fi

# best SECONDS and PEAK_KB of `repeat` runs of a command, its output in $out
best_of() {
  best=""
  peak=0
  for _ in $(seq "$repeat"); do
    # the wall time to the millisecond by the shell (time's %e has 10 ms
    # steps); the peak from time, run on its own
    local TIMEFORMAT=%3R
    { time "$@" >"$data/.out" 2>/dev/null; } 2>"$data/.time"
    read -r s <"$data/.time"
    /usr/bin/time -f "%M" -o "$data/.time" "$@" >/dev/null 2>&1
    read -r kb <"$data/.time"
    if [ -z "$best" ] || awk "BEGIN{exit !($s < $best)}"; then best="$s"; fi
    if [ "$kb" -gt "$peak" ]; then peak="$kb"; fi
  done
  out="$(cat "$data/.out")"
}

# the best time of the evaluation alone on `threads` threads (0: one per core)
eval_best() {
  "$evaluate_bench" "$1" --threads "$2" --repeat $((2 * repeat)) | awk '/^evaluation \(both\) ms/ {print $5}'
}

printf "%-26s %-9s %-9s %-8s %-9s %-7s %-8s %-11s %s\n" "data" "ours" "1 core" "peak MB" "peer" "ratio" "2c/1c" \
  "eval 2c/1c" "accuracies"
for shape in "${shapes[@]}"; do
  read -r train test attributes classes spread <<<"$shape"
  for decimals in 0 3; do
    dir="$data/${train}x${test}x${attributes}_d${decimals}"
    if [ ! -f "$dir/TRN.txt" ]; then
      "${peer[@]}" generate "$dir" --train "$train" --test "$test" --attributes "$attributes" \
        --classes "$classes" --decimals "$decimals" --spread "$spread"
    fi
    best_of "$batch" evaluate "$dir"
    ours="$best"; ours_peak="$peak"; ours_out="$out"
    best_of taskset -c 0 "$batch" evaluate "$dir"
    one="$best"
    peer_best=""
    for _ in $(seq "$repeat"); do
      "${peer[@]}" evaluate "$dir" >"$data/.out" 2>"$data/.time"
      s="$(tail -1 "$data/.time")"
      if [ -z "$peer_best" ] || awk "BEGIN{exit !($s < $peer_best)}"; then peer_best="$s"; fi
    done
    peer_out="$(cat "$data/.out")"
    eval_one="$(eval_best "$dir" 1)"
    eval_all="$(eval_best "$dir" 0)"
    same="same"
    if [ "$(echo "$ours_out" | tr -d '\r')" != "$peer_out" ]; then same="DIFFERENT: peer $peer_out"; fi
    printf "%-26s %-9s %-9s %-8s %-9s %-7s %-8s %-11s %s %s\n" "$(basename "$dir")" "$ours" "$one" \
      "$((ours_peak / 1024))" "$peer_best" "$(awk "BEGIN{printf \"%.3f\", $ours / $peer_best}")" \
      "$(awk "BEGIN{printf \"%.2f\", $one / $ours}")" "$(awk "BEGIN{printf \"%.2f\", $eval_one / $eval_all}")" \
      "$(echo "$ours_out" | tr -d '\r')" "$same"
  done
done
echo "load: $(uptime)"
