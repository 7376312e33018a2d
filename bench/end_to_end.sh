#!/usr/bin/env bash
# The whole tool on the standard problems (N = 256, M = 100, 100 vectors,
# I = 3, B = 2, P = 200; K = 10, 20, 30, 40; MUL, ADAP, ADAPMUL), three runs
# with the vector path and three with ZENTRIK_KERNELS=reference. Checks that
# the reconstructed-vectors files are byte-identical and prints the median
# search time the tool reports, the speed-up and the peak resident memory.
#
#   bench/end_to_end.sh [BUILD_DIR] [WORK_DIR]      (CORE=n pins to a core)
set -euo pipefail
build=${1:-build-perf}
work=${2:-$(mktemp -d)}
bin=$build/zentrik
gen=$build/bench/zentrik-bench-problem
core=${CORE:-0}
[ -x "$bin" ] && [ -x "$gen" ] || { echo "end_to_end.sh: build zentrik and zentrik-bench-problem in $build first" >&2; exit 2; }
bin=$(realpath "$bin")
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
status=0
for K in 10 20 30 40; do
  for mode in MUL ADAP ADAPMUL; do
    d=$work/K$K-$mode
    rm -rf "$d" && mkdir -p "$d/vector" "$d/reference"
    "$gen" "$d/vector" "$K" "$mode"
    "$gen" "$d/reference" "$K" "$mode"
    for rep in 1 2 3; do
      (cd "$d/vector" && /usr/bin/time -v taskset -c "$core" "$bin" -nW -c Config.txt >"out$rep.txt" 2>"time$rep.txt")
      (cd "$d/reference" && ZENTRIK_KERNELS=reference /usr/bin/time -v taskset -c "$core" "$bin" -nW -c Config.txt \
        >"out$rep.txt" 2>"time$rep.txt")
      if ! cmp -s "$d/vector/rec.bin" "$d/reference/rec.bin"; then
        echo "K=$K $mode run $rep: reconstructed vectors DIFFER" >&2
        status=1
      fi
    done
    tv=$(cat "$d"/vector/out?.txt | awk '/Total Time/ { print $3 }' | median)
    tr=$(cat "$d"/reference/out?.txt | awk '/Total Time/ { print $3 }' | median)
    rss=$(cat "$d"/vector/time?.txt "$d"/reference/time?.txt | awk '/Maximum resident/ { print $NF }' | sort -n | tail -1)
    printf 'K=%-3s %-8s identical  search s: vector %-10s reference %-10s speed-up %5.2f  peak RSS %s KiB\n' \
      "$K" "$mode" "$tv" "$tr" "$(awk -v r="$tr" -v v="$tv" 'BEGIN { print r / v }')" "$rss"
  done
done
exit $status
