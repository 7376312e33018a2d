"""The build backend of the Python package: setuptools' (setup.py drives the
project's CMake build of the module), asking for CMake and pybind11 from the
index only when the system lacks them."""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import build_meta as _setuptools
from setuptools.build_meta import *  # noqa: F401,F403 (the hooks left as they are)

_CMAKE_MINIMUM = (3, 20)


def _system_cmake_is_enough():
    cmake = os.environ.get("CMAKE") or shutil.which("cmake")
    if not cmake:
        return False
    try:
        text = subprocess.run([cmake, "--version"], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    found = re.search(r"(\d+)\.(\d+)", text)
    return bool(found) and tuple(int(part) for part in found.groups()) >= _CMAKE_MINIMUM


def _system_has_pybind11():
    try:
        import pybind11  # noqa: F401
        return True
    except ImportError:
        pass
    prefixes = [sys.prefix, sys.base_prefix, "/usr", "/usr/local"]
    prefixes += [p for p in os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep) if p]
    for prefix in prefixes:
        for pattern in ("lib/cmake/pybind11", "lib/*/cmake/pybind11", "share/cmake/pybind11"):
            if glob.glob(os.path.join(prefix, pattern, "pybind11Config.cmake")):
                return True
    return False


def _extra_requirements():
    extra = []
    if not _system_cmake_is_enough():
        extra.append("cmake>=%d.%d" % _CMAKE_MINIMUM)
    if not _system_has_pybind11():
        extra.append("pybind11>=2.10")
    return extra


def get_requires_for_build_wheel(config_settings=None):
    return _setuptools.get_requires_for_build_wheel(config_settings) + _extra_requirements()


def get_requires_for_build_sdist(config_settings=None):
    return _setuptools.get_requires_for_build_sdist(config_settings)


def get_requires_for_build_editable(config_settings=None):
    return _setuptools.get_requires_for_build_editable(config_settings) + _extra_requirements()
