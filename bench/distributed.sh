#!/usr/bin/env bash
# Scaling of zentrik-mpi on this machine, for docs/distributed.md:
#  1. wall time of ranks x threads (1x1, 2x1, 4x1, 8x1, 2x4, 4x2) on the
#     standard problem (N = 256, M = 100, K = 30, I = 3, B = 2, P = 200, MUL
#     alpha 0.8), each paired with zentrik -j <same total threads> by
#     farm-bench (alternating runs, medians and pairwise ratios);
#  2. the chunk size at 8 ranks, on the standard problem and on a hard one
#     (K = 45 of M = 100: long, uneven searches);
#  3. the coordinator's ceiling: vectors per second rank 0 hands out and
#     commits when every search is trivial (N = 32, M = 16, K = 1);
#  4. bytes per vector on the wire (ZENTRIK_MPI_TRACE).
# Usage: bench/distributed.sh [BUILD_DIR] [VECTORS] [scaling]
#   (default build/, 2000 vectors; "scaling": the scaling table only)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
vectors=${2:-2000}
only=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gen="$build/tools/zentrik-gen"
zentrik="$build/zentrik"
mpi="$build/mpi/zentrik-mpi"

# The shared-memory transport only, and no binding: with -j T a rank needs T
# cores, and Open MPI binds each of two ranks to a single core by default.
launch="mpirun --allow-run-as-root --oversubscribe --bind-to none --mca pml ob1 --mca btl self,vader"

"$gen" --N 256 --M 100 --K 30 --count "$vectors" --seed 1 --relocatable --out "$work/std" >/dev/null
"$gen" --N 256 --M 100 --K 45 --count 400 --seed 2 --relocatable --out "$work/hard" >/dev/null
"$gen" --N 32 --M 16 --K 1 --count 200000 --seed 3 --relocatable --out "$work/trivial" >/dev/null

median() { # farm-bench output on stdin; $1 = "A wall" | "B wall" | "A/B wall"
  awk -v key="$1" '{ line = $1 " " $2 } line == key { print ($3 == "s" ? $5 : $4); exit }'
}

echo "## Scaling, $vectors vectors of the standard problem"
echo
echo "| ranks x threads | zentrik-mpi wall (s) | zentrik -j wall (s) | mpi / threads | speed-up | efficiency |"
echo "|---|---:|---:|---:|---:|---:|"
base=""
for layout in 1x1 2x1 4x1 8x1 2x4 4x2; do
  ranks=${layout%x*}
  threads=${layout#*x}
  total=$((ranks * threads))
  out=$(cd "$work/std" && farm-bench -n 3 --warmup 1 --timeout 900 \
    --vs "$zentrik -nW -j $total" -- $launch -np "$ranks" "$mpi" -nW -j "$threads")
  a=$(median "A wall" <<<"$out")
  b=$(median "B wall" <<<"$out")
  r=$(median "A/B wall" <<<"$out")
  [ -z "$base" ] && base=$b  # zentrik -j 1
  awk -v l="$layout" -v a="$a" -v b="$b" -v r="$r" -v base="$base" -v n="$total" \
    'BEGIN { printf "| %s | %.2f | %.2f | %.2f | %.2f | %.0f%% |\n", l, a, b, r, base / a, 100 * base / a / n }'
done
echo
echo "Speed-up and efficiency are against zentrik -j 1 on the same problem."
echo "Load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores."
echo
[ "$only" = scaling ] && exit 0

echo "## Chunk size at 8 ranks x 1 thread (ZENTRIK_MPI_CHUNK; 0 = sized from the search times)"
echo
echo "| problem | chunk | wall (s) |"
echo "|---|---:|---:|"
for problem in std hard; do
  for chunk in 1 4 16 64 0; do
    out=$(cd "$work/$problem" && ZENTRIK_MPI_CHUNK=$chunk farm-bench -n 3 --warmup 0 --timeout 900 -- \
      $launch -np 8 "$mpi" -nW)
    printf '| %s | %s | %s |\n' "$problem" "$chunk" "$(median "A wall" <<<"$out")"
  done
done
echo

echo "## Coordinator ceiling: 200000 trivial vectors (N = 32, M = 16, K = 1)"
echo
for layout in "1 zentrik" "2 mpi" "8 mpi"; do
  set -- $layout
  if [ "$2" = zentrik ]; then
    (cd "$work/trivial" && /usr/bin/time -f "zentrik -j 1: %e s wall" "$zentrik" -nW >/dev/null) 2>&1
  else
    (cd "$work/trivial" && ZENTRIK_MPI_TRACE=1 $launch -np "$1" "$mpi" -nW 2>&1 >/dev/null | grep 'vectors/s' |
      sed "s/^/$1 ranks: /")
  fi
done
echo
echo "## Bytes on the wire, standard problem, 8 ranks"
echo
(cd "$work/std" && ZENTRIK_MPI_TRACE=1 $launch -np 8 "$mpi" -nW 2>&1 >/dev/null | grep 'vectors/s')
(cd "$work/std" && sed -i 's/^DictMode.*/DictMode = multi/; s/^NoVectors.*/NoVectors = 200/' Config.txt &&
  for _ in $(seq 200); do cat dict.bin; done >dicts.bin &&
  sed -i 's/^DictFileName.*/DictFileName = dicts.bin/' Config.txt &&
  ZENTRIK_MPI_TRACE=1 $launch -np 8 "$mpi" -nW 2>&1 >/dev/null | grep 'vectors/s' | sed 's/^/per-vector dictionaries: /')
