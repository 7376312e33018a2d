#!/usr/bin/env bash
# Wall time of zentrik -j T on the standard problem (N = 256, M = 100, K = 30,
# 500 vectors, I = 3, B = 2, P = 200, MUL alpha 0.8) for T = 1, 2, 4, ... up to
# the number of cores; prints a Markdown table with speed-up, efficiency and
# the searches' own CPU time as the tool reports it ("Total Time"), which
# shows how much slower each core runs when all of them are busy.
# Usage: bench/scaling.sh [BUILD_DIR]   (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/zentrik-gen" --N 256 --M 100 --K 30 --count 500 --seed 1 --relocatable --out "$work" >/dev/null
cores=$(nproc)
threads=(1)
t=2
while [ "$t" -lt "$cores" ]; do threads+=("$t"); t=$((t * 2)); done
threads+=("$cores")
bin=$(cd "$build" && pwd)/zentrik
run() { # median wall time of five runs, seconds; the last run's search time in $work/cpu
  local times=()
  for _ in 1 2 3 4 5; do
    local start end
    start=$(date +%s.%N)
    (cd "$work" && "$bin" -nW -j "$1" >"$work/out")
    end=$(date +%s.%N)
    sed -n 's/^ *Total Time: \(.*\) sec\./\1/p' "$work/out" >"$work/cpu"
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 3p
}
echo "| threads | wall time (s) | speed-up | efficiency | search CPU time (s) |"
echo "|---:|---:|---:|---:|---:|"
base=""
for t in "${threads[@]}"; do
  w=$(run "$t")
  [ -z "$base" ] && base=$w
  awk -v t="$t" -v w="$w" -v b="$base" -v c="$(cat "$work/cpu")" \
    'BEGIN { printf "| %d | %.3f | %.2f | %.0f%% | %.2f |\n", t, w, b / w, 100 * b / w / t, c }'
done
