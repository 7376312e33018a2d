#!/usr/bin/env bash
# Installs the Release build from build/ into a temporary prefix and builds
# and runs the example consumer (examples/cpp) against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$(mktemp -d)
consumer=$(mktemp -d)
trap 'rm -rf "$prefix" "$consumer"' EXIT
cmake --install build --prefix "$prefix" >/dev/null
cmake -S examples/cpp -B "$consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$consumer" >/dev/null
"$consumer/recover"
