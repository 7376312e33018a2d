"""import zentrik fails at once, naming both interpreters, when the running
interpreter is not the one the module was built for or cannot import NumPy."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import zentrik


def run_import(python, package_parent, cwd, *flags):
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(package_parent)
    return subprocess.run([str(python), *flags, "-c", "import zentrik; print(zentrik.__version__)"],
                          capture_output=True, text=True, timeout=120, cwd=cwd, env=env)


def test_built_for_another_interpreter(tmp_path):
    # The package as another interpreter's build would leave it.
    package = tmp_path / "site" / "zentrik"
    shutil.copytree(pathlib.Path(zentrik.__file__).parent, package, symlinks=False)
    info = package / "_build_info.py"
    text = info.read_text().replace(f'CACHE_TAG = "{sys.implementation.cache_tag}"', 'CACHE_TAG = "cpython-39"')
    text = text.replace("INTERPRETER = ", 'INTERPRETER = "/opt/python3.9/bin/python3.9"  #')
    info.write_text(text.replace("PYTHON_VERSION = ", 'PYTHON_VERSION = "3.9.18"  #'))
    process = run_import(sys.executable, package.parent, tmp_path)
    assert process.returncode == 1
    last = process.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: zentrik was built for /opt/python3.9/bin/python3.9 (Python 3.9.18, "
                           "cpython-39) and cannot be loaded by " + sys.executable), last
    assert f"cmake -DPython_EXECUTABLE={sys.executable}" in last


def test_interpreter_without_numpy(tmp_path):
    # A virtual environment of this interpreter without its packages: the
    # same Python, no NumPy.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(tmp_path / "bare")], check=True, timeout=120)
    python = tmp_path / "bare" / "bin" / "python"
    process = run_import(python, pathlib.Path(zentrik.__file__).parent.parent, tmp_path)
    assert process.returncode == 1
    last = process.stderr.strip().splitlines()[-1]
    built = zentrik._BUILT_INTERPRETER
    assert last.startswith(f"ImportError: zentrik needs NumPy, which {python} (Python "), last
    assert f"the module was built for {built} (Python " in last


def test_the_build_records_this_interpreter():
    assert zentrik._BUILT_INTERPRETER == sys.executable
    assert pathlib.Path(zentrik._zentrik.__file__).name.endswith(
        __import__("sysconfig").get_config_var("EXT_SUFFIX"))
