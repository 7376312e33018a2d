"""The package as pip users get it: python3 -m build --wheel --no-isolation
gives a wheel that installs into a fresh virtual environment, and
pip install --no-build-isolation . from the source folder does the same;
in each the quick start runs with the installed package (not the build
tree's). Offline: nothing is fetched. CTest label: wheel."""
import os
import pathlib
import subprocess
import sys
import zipfile

import pytest


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME", "PIP_INDEX_URL")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", MPLBACKEND="Agg", **extra)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "6")
    return env


def run(command, cwd, env, timeout=600):
    process = subprocess.run([str(c) for c in command], cwd=cwd, env=env, capture_output=True, text=True,
                             timeout=timeout)
    assert process.returncode == 0, f"{command}\n{process.stdout[-3000:]}\n{process.stderr[-3000:]}"
    return process


def fresh_venv(path, env):
    run([sys.executable, "-m", "venv", "--system-site-packages", path], path.parent, env)
    return path / "bin" / "python"


def check_installed(python, venv, source_dir, cwd, env):
    where = run([python, "-c", "import zentrik; print(zentrik.__file__); print(zentrik.BestFirstPursuit())"], cwd,
                env).stdout.splitlines()
    assert pathlib.Path(where[0]).is_relative_to(venv), where
    assert where[1] == "BestFirstPursuit()"
    quick = run([python, source_dir / "examples" / "python" / "quickstart.py", "--small"], cwd, env).stdout
    lines = quick.splitlines()
    assert lines[0].startswith("zentrik ") and lines[0].endswith(": N = 128 atoms, M = 48 measurements, K = 12, "
                                                                 "100 targets"), quick
    assert lines[2].startswith("zentrik.recover (MUL, all cores)") and lines[3].startswith("zentrik.omp"), quick
    assert "chose the same support for" in quick


def test_wheel_and_pip_install_into_fresh_virtual_environments(source_dir, tmp_path):
    env = clean_env(ZENTRIK_WHEEL_BUILD_DIR=str(tmp_path / "build"))
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", tmp_path / "dist", source_dir],
        tmp_path, env)
    wheels = sorted((tmp_path / "dist").glob("zentrik-*.whl"))
    assert len(wheels) == 1, wheels
    tag = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    assert f"-{tag}-{tag}-" in wheels[0].name
    names = set(zipfile.ZipFile(wheels[0]).namelist())
    assert {"zentrik/__init__.py", "zentrik/_estimators.py", "zentrik/_build_info.py"} <= names
    assert len([n for n in names if n.startswith("zentrik/_zentrik.")]) == 1

    venv = tmp_path / "wheel-venv"
    python = fresh_venv(venv, env)
    run([python, "-m", "pip", "install", "--no-deps", wheels[0]], tmp_path, env)
    check_installed(python, venv, source_dir, tmp_path, env)
    # Nothing was left in the source folder.
    assert not (source_dir / "python" / "zentrik.egg-info").exists()

    # From the source folder with this venv's interpreter (the same build
    # folder, so CMake builds only what changed).
    venv = tmp_path / "pip-venv"
    python = fresh_venv(venv, env)
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", source_dir], tmp_path, env)
    check_installed(python, venv, source_dir, tmp_path, env)
