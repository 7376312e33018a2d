#!/usr/bin/env bash
# Wall time of zentrik -j T on the standard problem (N = 256, M = 100, K = 30,
# 500 vectors, I = 3, B = 2, P = 200, MUL alpha 0.8) for T = 1, 2, 4, ... up to
# the number of cores; prints a Markdown table with speed-up and efficiency.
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
run() { # median wall time of three runs, seconds
  local times=()
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    (cd "$work" && "$OLDPWD/$build/zentrik" -nW -j "$1" >/dev/null)
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n 2p
}
echo "| threads | wall time (s) | speed-up | efficiency |"
echo "|---:|---:|---:|---:|"
base=""
for t in "${threads[@]}"; do
  w=$(run "$t")
  [ -z "$base" ] && base=$w
  awk -v t="$t" -v w="$w" -v b="$base" 'BEGIN { printf "| %d | %.3f | %.2f | %.0f%% |\n", t, w, b / w, 100 * b / w / t }'
done
