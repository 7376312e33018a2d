#!/usr/bin/env bash
# Fails, naming file and line, when a front end includes a header of the
# core's own folders: app/, tools/, mpi/, python/, matlab/ and examples/ (and the
# front ends' tests under tests/) reach the recovery library through
# include/zentrik/ only. The build holds most of them to it as well (the core
# does not show its source folders to what links it); this check also covers
# what the build does not see, such as the examples and a target that is not
# configured. The console's headers (app/) are for the console and the MPI
# programs only.
#   scripts/check-includes.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
folders=(app tools mpi python matlab examples tests/app tests/tools tests/mpi tests/config)
existing=()
for f in "${folders[@]}"; do [ -d "$f" ] && existing+=("$f"); done
found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](numerics|search)/' "${existing[@]}" || true)
# The console's headers are the console's and the MPI programs' (which reuse
# its set-up); the tools' programs take its signal handling alone.
others=(tools python matlab examples tests/tools tests/config)
existing=()
for f in "${others[@]}"; do [ -d "$f" ] && existing+=("$f"); done
console=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/' "${existing[@]}" | grep -v 'app/interrupt_signals\.h' || true)

status=0
report() {
  echo "check-includes.sh: $1" >&2
  while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    echo "  $file:${rest%%:*}: ${rest#*:}" >&2
  done <<<"$2"
  status=1
}
[ -z "$found" ] || report "front ends include the core through zentrik/ only; these include its internals:" "$found"
[ -z "$console" ] || report "only the console and the MPI programs include app/ (but app/interrupt_signals.h):" "$console"
[ "$status" = 0 ] && echo "check-includes.sh: every front end includes the core through zentrik/ only"
exit "$status"
