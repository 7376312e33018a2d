#!/usr/bin/env bash
# Builds the zentrik program (nothing else: no tests, benchmarks or tools)
# and reconstructs the bundled example problem. The build shows its progress;
# the run ends with the results report. ZENTRIK_JOBS sets the build's
# parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zentrik -j"${ZENTRIK_JOBS:-$(nproc)}"
cd examples/gaussian
../../build/zentrik -nW -c Config.txt
