#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian packages).
set -euo pipefail
# `scripts/setup.sh build` installs only what configuring and building the
# programs needs; without an argument, everything the tests use as well:
# clang and its runtime libraries (libFuzzer among them) for the fuzz targets,
# the Python packages for the module, Open MPI for zentrik-mpi, Octave and its
# development files (mkoctfile) for the MEX front end and its tests.
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          libeigen3-dev coinor-libclp-dev libglpk-dev pkg-config)
if [ "${1:-}" != build ]; then
  packages+=(clang libclang-rt-14-dev
             python3-dev python3-build python3-setuptools python3-venv python3-pip python3-wheel pybind11-dev
             python3-numpy python3-pytest python3-sklearn python3-skimage python3-matplotlib
             python3-pandas libopenmpi-dev openmpi-bin
             octave liboctave-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
