#!/usr/bin/env bash
# Builds matlab/zentrik_mex.cpp with `mkoctfile --mex` as a user does (the
# core library and its public headers, nothing else), then checks that the
# result gives the same bytes as the MEX file of the CMake build on the
# committed Gaussian example.
#   mkoctfile_build.sh MKOCTFILE OCTAVE_CLI MATLAB_SOURCE_DIR INCLUDE_DIR CORE_LIBRARY BUILT_MEX_DIR WORK_DIR
set -euo pipefail
mkoctfile=$1 octave=$2 source=$3 include=$4 core=$5 build_dir=$6 work=$7
rm -rf "$work"
mkdir -p "$work/mex"
# The numbers need C++17 and no floating-point contraction, as everywhere in
# the project; -Wall -Wextra to see that a user's build stays quiet.
CXXFLAGS="-O2 -std=c++17 -ffp-contract=off -fno-fast-math -Wall -Wextra" \
  "$mkoctfile" --mex -I"$include" -o "$work/mex/zentrik_mex.mex" "$source/zentrik_mex.cpp" "$core" -lpthread \
  2> "$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
if [ -s "$work/build.log" ]; then
  echo "mkoctfile --mex printed warnings:" >&2
  cat "$work/build.log" >&2
  exit 1
fi
cp "$source/zentrik_recover.m" "$source/zentrik_omp.m" "$work/mex/"
gaussian=$(cd "$source/.." && pwd)/examples/gaussian
script="D = reshape(fread(fopen('$gaussian/dict.bin'), Inf, 'single=>single'), 64, 128);
Y = reshape(fread(fopen('$gaussian/meas.bin'), Inf, 'single=>single'), 64, 100);
x = zentrik_recover(D, Y, 10); fid = fopen(out, 'w'); fwrite(fid, x, 'single'); fclose(fid);"
for which in mex cmake; do
  dir=$work/mex
  [ "$which" = cmake ] && dir=$build_dir
  "$octave" --no-gui --norc --no-history --eval "addpath('$dir'); out = '$work/$which.bin'; $script" >/dev/null
done
cmp "$work/mex.bin" "$work/cmake.bin"
echo "mkoctfile --mex build gives the same bytes as the CMake build"
