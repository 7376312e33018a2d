#!/usr/bin/env bash
# Checks that two builds of the tool give the same bytes: on every standard
# problem (K = 10, 20, 30, 40; MUL, ADAP, ADAPMUL) and on the single-path case
# (I = B = P = 1, K = 20), it runs the old and the new binary with the vector
# kernels and with ZENTRIK_KERNELS=reference, on one and on four worker
# threads, and compares the reconstructed vectors (cmp) and the console output
# and the result file with their time lines left out (diff).
#
#   bench/compare_builds.sh OLD_BUILD_DIR NEW_BUILD_DIR [WORK_DIR]
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-$(mktemp -d)}
gen=$new/bench/zentrik-bench-problem
for b in "$old" "$new"; do
  [ -x "$b/zentrik" ] || { echo "compare_builds.sh: no zentrik in $b" >&2; exit 2; }
done
[ -x "$gen" ] || { echo "compare_builds.sh: build zentrik-bench-problem in $new first" >&2; exit 2; }
untimed() { grep -v 'Time:' "$1"; }
status=0
cases="10:MUL 10:ADAP 10:ADAPMUL 20:MUL 20:ADAP 20:ADAPMUL 30:MUL 30:ADAP 30:ADAPMUL 40:MUL 40:ADAP 40:ADAPMUL 20:OMP"
for c in $cases; do
  K=${c%%:*}
  mode=${c##*:}
  d=$work/K$K-$mode
  rm -rf "$d" && mkdir -p "$d/problem"
  if [ "$mode" = OMP ]; then
    "$gen" "$d/problem" "$K" MUL
    sed -i -e 's/^I = .*/I = 1/' -e 's/^B = .*/B = 1/' -e 's/^P = .*/P = 1/' "$d/problem/Config.txt"
  else
    "$gen" "$d/problem" "$K" "$mode"
  fi
  for kernels in vector reference; do
    for threads in 1 4; do
      for side in old new; do
        run=$d/$side-$kernels-j$threads
        mkdir -p "$run"
        cp "$d"/problem/* "$run"/
        bin=$old/zentrik
        [ "$side" = new ] && bin=$new/zentrik
        if [ "$kernels" = reference ]; then
          (cd "$run" && ZENTRIK_KERNELS=reference "$bin" -nW -j "$threads" -c Config.txt >console.txt 2>&1)
        else
          (cd "$run" && "$bin" -nW -j "$threads" -c Config.txt >console.txt 2>&1)
        fi
      done
      a=$d/old-$kernels-j$threads
      b=$d/new-$kernels-j$threads
      if cmp -s "$a/rec.bin" "$b/rec.bin" && diff -q <(untimed "$a/console.txt") <(untimed "$b/console.txt") >/dev/null &&
        diff -q <(untimed "$a/result.txt") <(untimed "$b/result.txt") >/dev/null; then
        echo "K=$K $mode $kernels -j $threads: identical"
      else
        echo "K=$K $mode $kernels -j $threads: DIFFERENT ($a vs $b)"
        status=1
      fi
    done
  done
done
exit $status
