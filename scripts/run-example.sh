#!/usr/bin/env bash
# Builds zentrik and reconstructs the bundled example problem.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
cd examples/gaussian
../../build/zentrik -nW -c Config.txt
