#!/usr/bin/env bash
# scripts/check-includes.sh on planted trees: a clean one passes, and each
# leak fails the check with its file and line named.
#   tests/check_includes_test.sh PATH_TO_CHECK_INCLUDES_SH
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "check_includes_test: $*" >&2; exit 1; }

mkdir -p "$tree"/{app,tools,mpi,python,examples/cpp,numerics,search,tests/numerics}
printf '#include "zentrik/recovery.h"\n#include "io/shown_text.h"\n' >"$tree/tools/clean.cpp"
printf '#include "app/zentrik_builder.h"\n' >"$tree/mpi/main.cpp"
printf '#include "app/interrupt_signals.h"\n' >"$tree/tools/sweep_main.cpp"
# The core and its own tests may include its folders.
printf '#include "numerics/path_node.h"\n' >"$tree/search/engine.cpp"
printf '#include "search/base_astar.h"\n' >"$tree/tests/numerics/engine_test.cpp"
"$check" "$tree" >/dev/null 2>&1 || fail "a clean tree was refused"

leak() {  # FILE LINE_TEXT EXPECTED_NAME
  local file=$1 text=$2 expected=$3 out
  printf '// first line\n%s\n' "$text" >"$tree/$file"
  if out=$("$check" "$tree" 2>&1); then fail "$file ($text) passed the check"; fi
  grep -qF "$expected" <<<"$out" || fail "$file ($text): the message does not name $expected: $out"
  rm "$tree/$file"
}
leak app/run.cpp '#include "search/recovery_internal.h"' "app/run.cpp:2:"
leak tools/sweep.cpp '#  include "numerics/evaluation.h"' "tools/sweep.cpp:2:"
leak mpi/rank.h '#include <search/base_astar.h>' "mpi/rank.h:2:"
leak python/module.cpp '#include "numerics/float_matrix.h"' "python/module.cpp:2:"
leak examples/cpp/recover.cpp '#include "search/base_astar.h"' "examples/cpp/recover.cpp:2:"
leak python/module.cpp '#include "app/zentrik_builder.h"' "python/module.cpp:2:"
leak tools/main.cpp '#include "app/command_line.h"' "tools/main.cpp:2:"
"$check" "$tree" >/dev/null 2>&1 || fail "the tree was refused after the leaks were taken out"
echo "check_includes_test: every planted leak was caught"
