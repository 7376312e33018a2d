#!/usr/bin/env bash
# Configures and builds the optimised tree in build/ (assertions kept).
# Extra arguments go to the CMake configure step, e.g. -DZENTRIK_WERROR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)"
