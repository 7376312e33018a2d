"""What the module's tests share: the real console binaries, problem folders
written by zentrik-gen, and running zentrik on a configuration.

CTest sets ZENTRIK_BINARY, ZENTRIK_GEN_BINARY, ZENTRIK_SOURCE_DIR and
ZENTRIK_BUILD_DIR (and ZENTRIK_PYTHON_INSTALL_DIR) and puts
the build tree's module on PYTHONPATH. A missing binary fails the tests that
need it; nothing is skipped.
"""
import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest


def _required_path(variable):
    value = os.environ.get(variable)
    if not value:
        raise RuntimeError(f"{variable} is not set; run the tests through ctest")
    path = pathlib.Path(value)
    if not path.exists():
        raise RuntimeError(f"{variable} = {value} does not exist")
    return path


@pytest.fixture(scope="session")
def zentrik_binary():
    return _required_path("ZENTRIK_BINARY")


@pytest.fixture(scope="session")
def gen_binary():
    return _required_path("ZENTRIK_GEN_BINARY")


@pytest.fixture(scope="session")
def source_dir():
    return _required_path("ZENTRIK_SOURCE_DIR")


@pytest.fixture(scope="session")
def build_dir():
    return _required_path("ZENTRIK_BUILD_DIR")


def read_floats(path, rows, columns):
    """A headerless float32 file of `rows` records of `columns` values."""
    data = np.fromfile(path, dtype="<f4")
    assert data.size == rows * columns, f"{path}: {data.size} floats, expected {rows} x {columns}"
    return data.reshape(rows, columns)


def read_config(path):
    """The key = value lines of a configuration file, in order."""
    values = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if "=" in line and not line.lstrip().startswith(";"):
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    return values


def rewrite_config(path, **overrides):
    """Rewrites `key = value` lines of a configuration file in place."""
    lines = pathlib.Path(path).read_text().splitlines(keepends=True)
    left = dict(overrides)
    for i, line in enumerate(lines):
        if "=" in line and not line.lstrip().startswith(";"):
            key = line.split("=", 1)[0].strip()
            if key in left:
                lines[i] = f"{key} = {left.pop(key)}\n"
    assert not left, f"keys not in {path}: {sorted(left)}"
    pathlib.Path(path).write_text("".join(lines))


def run_zentrik(binary, folder, *extra):
    """Runs zentrik on folder/Config.txt inside `folder`; returns the process."""
    process = subprocess.run([str(binary), "-c", "Config.txt", "-nW", *extra], cwd=folder,
                             capture_output=True, text=True, timeout=300)
    return process


@pytest.fixture
def gaussian_folder(tmp_path, source_dir):
    """A copy of examples/gaussian, its Config.txt naming files relative to it."""
    folder = tmp_path / "gaussian"
    shutil.copytree(source_dir / "examples" / "gaussian", folder)
    return folder


def generate(gen_binary, folder, *options):
    """zentrik-gen writing a problem into `folder` with relocatable names."""
    process = subprocess.run([str(gen_binary), *options, "--out", str(folder), "--relocatable"],
                             capture_output=True, text=True, timeout=120)
    assert process.returncode == 0, process.stderr
    return folder
