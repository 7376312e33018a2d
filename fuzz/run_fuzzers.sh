#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS seconds over a copy of
# its seed corpus (fuzz/corpus/<target>; nothing new is written into the
# repository). Exits non-zero when any target finds a crash, a leak, a timeout
# or an out-of-memory input; the offending inputs are kept under
# build-fuzz/fuzz-artifacts/<target>/.
#
#   fuzz/run_fuzzers.sh 30       # the short run CI does
#   fuzz/run_fuzzers.sh 3600     # an hour per target, by hand
#
# The targets run side by side, one process each. Without clang++ and its
# libFuzzer runtime the script says so and exits 0, or 1 under CI=true, so
# that CI never goes green without having fuzzed (scripts/setup.sh installs
# both).
#
# Environment: ZENTRIK_FUZZ_BUILD_DIR (default build-fuzz).
# To replay one input: build-fuzz/fuzz/<target> FILE (ZENTRIK_FUZZ_VERBOSE=1
# shows the tool's own messages).
set -euo pipefail

usage() { echo "usage: $0 SECONDS" >&2; exit 2; }
[ $# -eq 1 ] || usage
seconds=$1
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || usage

cd "$(dirname "$0")/.."
root=$(pwd)
build=${ZENTRIK_FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

targets=(fuzz_config fuzz_matrix_readers fuzz_setup fuzz_npy)
declare -A max_len=([fuzz_config]=4096 [fuzz_matrix_readers]=4096 [fuzz_setup]=2048 [fuzz_npy]=4096)
declare -A dictionary=([fuzz_config]=config.dict [fuzz_matrix_readers]=matrix.dict [fuzz_setup]=config.dict [fuzz_npy]=npy.dict)

missing_status=0
[ "${CI:-}" = true ] && missing_status=1
compiler=$(command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "run_fuzzers: clang++ not found; fuzz targets not built or run."
  exit "$missing_status"
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/probe.cpp"
if ! "$compiler" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "run_fuzzers: $compiler cannot link with -fsanitize=fuzzer (no libFuzzer runtime); fuzz targets not run."
  exit "$missing_status"
fi

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZENTRIK_FUZZ=ON \
  -DZENTRIK_BUILD_TESTS=OFF -DZENTRIK_BUILD_BENCH=OFF -DZENTRIK_BUILD_TOOLS=OFF \
  -DZENTRIK_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$probe" "$work"' EXIT
artifacts="$build/fuzz-artifacts"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/corpus/$target" "$artifacts/$target"
  cp -R "fuzz/corpus/$target/." "$work/corpus/$target/"
  # Absolute paths throughout: fuzz_setup works inside its own scratch folder.
  "$build/fuzz/$target" -max_total_time="$seconds" -seed=1 -rss_limit_mb=2048 -timeout=30 \
    -max_len="${max_len[$target]}" -dict="$root/fuzz/${dictionary[$target]}" -print_final_stats=1 -artifact_prefix="$artifacts/$target/" \
    "$work/corpus/$target" >"$work/$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    done_line=$(grep -E '^Done [0-9]+ runs' "$work/$target.log" | tail -n 1 || true)
    echo "$target: ${done_line:-finished}"
  else
    code=$?
    status=1
    echo "$target: FAILED (exit $code); inputs kept in $artifacts/$target/"
    grep -E 'ERROR|fuzz check failed|SUMMARY|Test unit written' "$work/$target.log" | head -n 20 || true
    tail -n 40 "$work/$target.log"
    grep -E '^stat::number_of_executed_units' "$work/$target.log" | sed "s/^/$target: /" || true
  fi
done
exit $status
