#!/usr/bin/env bash
# The Gram engine against the exact engine on every point of a phase sweep,
# vector by vector: for each searched row of the exact engine's configuration
# LABEL in DIR/results.csv, writes the point's problem with zentrik-gen and
# runs zentrik-engine-compare on it (MODE with I = 3, B = 2, P = 200, the
# sweep's defaults), one output file per point, JOBS at a time. The files'
# first lines carry the exact-recovery counts (they equal the sweep's), the
# following lines the vectors whose supports differ
# (docs/performance.md, "Agreement with the exact engine"). For sweeps run
# with --early-stop off, so that every point searched all its vectors.
#
#   bench/gram_phase_agreement.sh BUILD_DIR SWEEP_DIR LABEL MODE WORK_DIR [JOBS]
set -euo pipefail
build=$(realpath "$1")
sweep=$2
label=$3
mode=$4
work=$5
jobs=${6:-6}
mkdir -p "$work"
N=$(awk -F, -v l="$label" 'NR > 1 && $1 == l { print $10; exit }' "$sweep/results.csv")
[ -n "$N" ] || { echo "gram_phase_agreement.sh: no rows labelled '$label' in $sweep/results.csv" >&2; exit 2; }
count=$(awk -F, -v l="$label" 'NR > 1 && $1 == l { print $15; exit }' "$sweep/results.csv")
awk -F, -v l="$label" 'NR > 1 && $1 == l && $NF == "searched" { print $11, $12, $28 }' "$sweep/results.csv" |
  while read -r M K seed; do
    d=$work/M$M-K$K
    [ -f "$d/dict.bin" ] || "$build/tools/zentrik-gen" --N "$N" --M "$M" --K "$K" --count "$count" --seed "$seed" \
      --out "$d" >/dev/null
    echo "$d $M $K"
  done |
  xargs -P "$jobs" -L 1 sh -c '"$0" --files "$1" '"$N"' "$2" "$3" '"$count $mode"' 3 2 200 1 > "$1/'"$mode"'.txt"' \
    "$build/bench/zentrik-engine-compare"
echo "vectors with different supports: $(cat "$work"/*/"$mode".txt | grep -c '^  vector' || true)"
