#!/usr/bin/env bash
# Builds everything and runs every test: one line per test, the output of a
# failing test in full. Extra arguments go to the CMake configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh "$@"
ctest --test-dir build --output-on-failure -j"$(nproc)"
