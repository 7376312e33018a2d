"""The README's Python example runs and prints what the README says it prints,
and the README's install command gives an importable module."""
import os
import re
import subprocess
import sys


def python_section(source_dir):
    text = (source_dir / "README.md").read_text()
    start = text.index("\n## Python\n")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def test_readme_example_prints_what_the_readme_shows(source_dir, tmp_path):
    section = python_section(source_dir)
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(r"```python\n.*?```\s*prints\s*```text\n(.*?)```", section, re.S).group(1)
    assert len(code.strip().splitlines()) <= 12
    process = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                             cwd=tmp_path)
    assert process.returncode == 0, process.stderr
    assert process.stdout == shown


def test_install_component_puts_an_importable_module_in_place(source_dir, build_dir, tmp_path):
    section = python_section(source_dir)
    assert "    cmake --install build --component python\n" in section
    cmake = os.environ.get("CMAKE_COMMAND", "cmake")
    env = dict(os.environ, DESTDIR=str(tmp_path / "root"))
    process = subprocess.run([cmake, "--install", str(build_dir), "--component", "python"], capture_output=True,
                             text=True, timeout=120, env=env)
    assert process.returncode == 0, process.stdout + process.stderr
    installed = sorted((tmp_path / "root").rglob("_zentrik*.so"))
    assert len(installed) == 1, installed
    package = installed[0].parent
    assert package.name == "zentrik"
    # Nothing but the package is installed by this component: its Python
    # sources, the build's record of its interpreter and the module.
    sources = sorted(p.name for p in (source_dir / "python" / "zentrik").glob("*.py"))
    files = sorted(p for p in (tmp_path / "root").rglob("*") if p.is_file())
    assert files == sorted([package / name for name in sources + ["_build_info.py"]] + installed)
    env = dict(os.environ, PYTHONPATH=str(package.parent))
    process = subprocess.run([sys.executable, "-c", "import zentrik; print(zentrik.__file__, zentrik.__version__)"],
                             capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
    assert process.returncode == 0, process.stderr
    assert process.stdout.startswith(str(package / "__init__.py") + " ")
    # The interpreter's own site-packages unless the build was told otherwise.
    assert str(package.parent) == str(tmp_path / "root") + os.environ["ZENTRIK_PYTHON_INSTALL_DIR"]
