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
# Every program the build made is installed where job scripts call it by name.
for program in zentrik zentrik-gen zentrik-sweep zentrik-mpi zentrik-sweep-mpi; do
  if [ -x "build/$program" ] || [ -x "build/tools/$program" ] || [ -x "build/mpi/$program" ]; then
    [ -x "$prefix/bin/$program" ] || { echo "check-install.sh: $program was built but not installed in bin/" >&2; exit 1; }
  fi
done
echo "installed programs: $(ls "$prefix/bin" | tr '\n' ' ')"
