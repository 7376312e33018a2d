#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs the example
# consumers (examples/cpp) against the installed package alone: they are
# copied out of the source tree first, so nothing but the prefix can supply
# a header. Every installed header must also compile on its own, and only
# zentrik/ headers may be installed.
#   scripts/check-install.sh [BUILD_DIR]    (default: build)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source_dir/build}")
prefix=$(mktemp -d)
consumer=$(mktemp -d)
trap 'rm -rf "$prefix" "$consumer"' EXIT
fail() { echo "check-install.sh: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
others=$(cd "$prefix/include" && find . -type f ! -path './zentrik/*')
[ -z "$others" ] || fail "headers installed outside include/zentrik: $others"

# Each public header alone, with the project's warnings as errors.
cxx=${CXX:-c++}
flags=(-std=c++17 -Wall -Wextra -Wconversion -Wshadow -Werror -fsyntax-only -I"$prefix/include")
for header in "$prefix"/include/zentrik/*.h; do
  name=zentrik/$(basename "$header")
  echo "#include <$name>" | "$cxx" "${flags[@]}" -x c++ - || fail "$name does not compile on its own"
done

cp -r "$source_dir/examples/cpp" "$consumer/src"
cmake -S "$consumer/src" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
  "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wconversion -Wshadow -Werror" >/dev/null
cmake --build "$consumer/build" >/dev/null
"$consumer/build/recover"
"$consumer/build/batch"
# Every program the build made is installed where job scripts call it by name.
for program in zentrik zentrik-gen zentrik-sweep zentrik-mpi zentrik-sweep-mpi; do
  if [ -x "$build/$program" ] || [ -x "$build/tools/$program" ] || [ -x "$build/mpi/$program" ]; then
    [ -x "$prefix/bin/$program" ] || fail "$program was built but not installed in bin/"
  fi
done
